/*
 * Prints the fixed help text line by line with printf, straight to standard output and not through
 * the report stream. RunTransfer shows it when the argument count is wrong, then ends the process
 * with ExitRunFailed.
 */
#include "app/print_usage.h"

#include <cstdio>

void PrintUsage() {
  // Each text is itself the printf format, with no arguments after it, so a percent sign added
  // here must be written twice.
  printf("Norvane Zentra Zerized Duzodu sample for unattended batch data transfers.\n");
  printf("   This sample program wraps the R510 LKX data transfer \n");
  printf("   automation objects.  The sample accepts a user ID and \n");
  printf("   password in addition to the transfer request file. \n");
  printf("   Because the prompt mode is set to \"never\" it can  \n");
  printf("   be used in unattended environments such as with LKX  \n");
  printf("   incoming remote command service (IRC) \n");
  printf("   or the Windows scheduler service.\n");
  printf("   \n");
  printf("   This sample is provided as is, without warranty of any kind\n");
  printf("   and without technical support.  Its maker takes no\n");
  printf("   responsibility for the consequences of its use, including\n");
  printf("   any loss of data.\n");
  printf("   Comments concerning this sample can be sent to trnbatch@example.com.\n");
  printf("\n\n");
  printf("To run an unattended transfer w/o prompting of user/pwd:\n\n");
  // The order is the one RunTransfer reads: arguments[1], arguments[2], arguments[3].
  printf("   TRNBATCH  request userID password\n\n");
  printf("   request  - Fully qualified file name of any Larkspan\n");
  printf("              upload or download request of type \n");
  printf("              .DTF, .DTT, .TTO, or .TFR. \n");
  printf("   userID   - A valid Zentra user profile for the system \n");
  printf("              specified in the request.\n");
  printf("   password - A valid password for the specified user profile.\n\n");
}
