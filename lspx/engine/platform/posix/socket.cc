/*
 * Wraps poll, dup, shutdown and inet_pton for code that waits on a client library's socket and may
 * cut it from elsewhere.
 */
#include "engine/platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lspx {

SocketWait WaitForSocket(int socket, bool for_writing, int milliseconds) {
  pollfd wait{socket, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
  int ready = poll(&wait, 1, milliseconds);
  // An error or hang-up also makes poll return above 0, so kReady can mean that the next read or
  // write fails.
  if (ready > 0) return SocketWait::kReady;
  if (ready == 0) return SocketWait::kTimedOut;
  return errno == EINTR ? SocketWait::kInterrupted : SocketWait::kFailed;
}

int HoldSocket(int socket) { return dup(socket); }

// shutdown acts on the connection, which the duplicate shares with the library's own descriptor;
// close would end only the duplicate.
void CutSocket(int held) { shutdown(held, SHUT_RDWR); }

void ReleaseSocket(int held) { close(held); }

bool ParseIpAddress(const char* text, IpAddress* address) {
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) {
    address->v6 = false;
    std::memcpy(address->bytes, &v4, sizeof v4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) != 1) return false;
  address->v6 = true;
  std::memcpy(address->bytes, &v6, sizeof v6);
  return true;
}

}  // namespace lspx
