// lspx-admin: makes SQLite systems and keeps their profiles and grants.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/platform.h"
#include "engine/sqlite/grants.h"
#include "engine/sqlite/profiles.h"
#include "password_input.h"
#include "system_file.h"

namespace {

// The last line of kHelpText promises these numbers to scripts, so the two change together.
enum ExitStatus { kDone = 0, kFailed = 1, kUsage = 2 };

const char kUsageText[] =
    "usage: lspx-admin create SYSTEM\n"
    "       lspx-admin add SYSTEM PROFILE\n"
    "       lspx-admin password SYSTEM PROFILE\n"
    "       lspx-admin remove SYSTEM PROFILE\n"
    "       lspx-admin grant [--allow-missing] SYSTEM PROFILE download|upload TABLE\n"
    "       lspx-admin revoke SYSTEM PROFILE download|upload TABLE\n"
    "       lspx-admin list SYSTEM\n"
    "       lspx-admin --help | --version\n";

const char kHelpText[] =
    "\n"
    "Makes SQLite systems for the lspx transfer library and keeps their profiles\n"
    "and what each profile may reach.\n"
    "\n"
    "  create    makes SYSTEM, a new file readable by its owner only, with no profiles\n"
    "  add       adds PROFILE, which reaches nothing until granted; asks its password\n"
    "  password  sets a new password for PROFILE\n"
    "  remove    removes PROFILE and its grants\n"
    "  grant     lets PROFILE download from or upload to TABLE, which the system must\n"
    "            hold (--allow-missing: one made later); * for every table\n"
    "  revoke    takes a grant back; * takes back every grant of that direction\n"
    "  list      shows each profile and its grants\n"
    "\n"
    "Profile and table names compare without regard to ASCII case. A password is read\n"
    "from the terminal without echo (twice, to confirm), or, when standard input is not\n"
    "a terminal, as its first line; it must be UTF-8 text.\n"
    "\n"
    "Exit status: 0 done, 1 failed (nothing was changed), 2 wrong usage.\n";

// Standard output goes out as it is, in the lines this tool writes: the engine's
// platform library, when it is loaded, would make stdio's CR LF.
void Print(const std::string& text) { lspx_admin::WriteOutput(text); }

// Returns the exit status, so that main can report and leave in one statement; Fail does the same
// for kFailed.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "lspx-admin: %s\n%sRun lspx-admin --help for more.\n",
               problem.c_str(), kUsageText);
  return kUsage;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lspx-admin: %s\n", message.c_str());
  return kFailed;
}

// The operand count is exact. main refuses a command line with another count, and that check is
// what lets Run index its operands without looking at how many there are.
struct Command {
  const char* name;
  int operands;  // after the command's name
};

// grant's 4 leaves out --allow-missing, which main strips before it compares. A command added here
// also needs its branch in Run, where a name not matched earlier ends up as a password change.
const Command kCommands[] = {{"create", 1}, {"add", 2},    {"password", 2}, {"remove", 2},
                             {"grant", 4},  {"revoke", 4}, {"list", 1}};

// Gathers the whole list before writing it. A profile stands at the margin and its grants are
// indented by four spaces, as in "    upload ORDERS", so the two kinds of line can be told apart.
void PrintList(const std::vector<lspx::ProfileGrants>& profiles) {
  std::string text;
  for (const lspx::ProfileGrants& profile : profiles) {
    text += profile.profile + "\n";
    if (profile.grants.empty()) text += "    no grants\n";
    for (const auto& [way, table] : profile.grants)
      text += "    " + way + " " + table + "\n";
  }
  Print(text);
}

// Runs a command on an open system.
lspx::Status Run(const std::string& command, sqlite3* db, char** operands,
                 lspx::MissingTable missing) {
  // CreateSystem has done the work by the time the system is open, so nothing is left to run.
  if (command == "create") return lspx::Status();
  if (command == "list") {
    std::vector<lspx::ProfileGrants> profiles;
    lspx::Status status = lspx::ListGrants(db, &profiles);
    if (status.ok()) PrintList(profiles);
    return status;
  }
  // The commands from here on take a profile as their second operand; create and list, which have
  // only one operand, have returned above.
  std::string profile = operands[1];
  if (command == "remove") return lspx::RemoveProfile(db, profile);
  if (command == "grant" || command == "revoke") {
    // main has let through only "download" and "upload", so whatever is not upload is download.
    lspx::Direction way = std::strcmp(operands[2], "upload") == 0
                              ? lspx::Direction::kUpload
                              : lspx::Direction::kDownload;
    return command == "grant" ? lspx::Grant(db, profile, way, operands[3], missing)
                              : lspx::Revoke(db, profile, way, operands[3]);
  }
  std::string password;
  if (!lspx_admin::ReadPassword(profile, &password)) {
    // The empty message tells main to exit with kFailed without printing a second error.
    return lspx::Status::Failure(lspx::FailureKind::kSystem, "");  // already said
  }
  lspx::Status status = command == "add" ? lspx::AddProfile(db, profile, password)
                                         : lspx::ChangePassword(db, profile, password);
  // Wiped before the status is returned, whether the engine took the password or not.
  lspx_admin::Forget(&password);
  return status;
}

}  // namespace

// Checks all it can from the arguments alone before it opens or creates a system, so a mistyped
// command touches no file. A malformed command line ends with kUsage; a bad profile name, a system
// that will not open or a failed command ends with kFailed.
int main(int argc, char* argv[]) {
  // The arguments as UTF-8, in the shape main had them.
  std::vector<std::string> arguments = lspx_admin::Arguments(argc, argv);
  // Rebuilds argv in its usual form: program name, arguments, closing null. The pointers lead into
  // the strings of `arguments`, which must therefore stay alive and unchanged until main returns.
  std::vector<char*> pointers{argv[0]};
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  // The program's name is not among `arguments`, hence the 1. For "revoke S P upload T" there are
  // 5 arguments, argc is 6, and count below comes to 4, as kCommands asks.
  argc = static_cast<int>(arguments.size()) + 1;
  argv = pointers.data();
  // Answered only when it stands alone; with anything after it, --help is looked up as a command
  // and refused as unknown.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    Print(std::string(kUsageText) + kHelpText);
    return kDone;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    Print("lspx-admin " LSPX_ADMIN_VERSION "\n");
    return kDone;
  }
  if (argc < 2) return Usage("No command given.");
  std::string command = argv[1];
  const Command* found = nullptr;
  for (const Command& known : kCommands) {
    if (command == known.name) found = &known;
  }
  if (found == nullptr) return Usage("Unknown command \"" + command + "\".");
  char** operands = argv + 2;
  int count = argc - 2;
  lspx::MissingTable missing = lspx::MissingTable::kRefuse;
  // The option is known only directly after grant. Elsewhere it counts as an operand: "grant S P
  // upload T --allow-missing" has 5 where 4 are wanted and is refused.
  if (command == "grant" && count > 0 &&
      std::strcmp(operands[0], "--allow-missing") == 0) {
    missing = lspx::MissingTable::kAllow;
    ++operands, --count;
  }
  // Must come before the checks below, which read operands[1] and operands[2].
  if (count != found->operands) {
    return Usage("The command " + command + " takes " + std::to_string(found->operands) +
                 (found->operands == 1 ? " operand" : " operands") + ", not " +
                 std::to_string(count) + ".");
  }
  // The direction is compared exactly, so "Upload" is refused here rather than taken for a
  // download in Run.
  if ((command == "grant" || command == "revoke") &&
      std::strcmp(operands[2], "download") != 0 &&
      std::strcmp(operands[2], "upload") != 0) {
    return Usage("The command " + command + " takes download or upload, not \"" +
                 std::string(operands[2]) + "\".");
  }
  if (count >= 2) {
    // Every command with a profile: a name that could never be one is said so before
    // anything is opened, and never shown as it is.
    lspx::Status named = lspx::CheckProfileName(operands[1]);
    if (!named.ok()) return Fail(named.message());
  }
  std::string path = operands[0];
  sqlite3* db = nullptr;
  std::string message;
  bool opened = command == "create" ? lspx_admin::CreateSystem(path, &db, &message)
                                    : lspx_admin::OpenSystem(path, &db, &message);
  if (!opened) return Fail(message);
  lspx::Status status = Run(command, db, operands, missing);
  // Closed before the status is looked at, so that success and failure both pass through here.
  sqlite3_close(db);
  if (!status.ok()) return status.message().empty() ? kFailed : Fail(status.message());
  return kDone;
}
