// Sockets through Winsock. libpq gives its SOCKET as an int; Winsock's handles fit
// in one, as libpq itself relies on.
#include "engine/platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

SOCKET Handle(int socket) { return static_cast<SOCKET>(static_cast<intptr_t>(socket)); }

// Winsock counts its users: each call here that needs it starts it for itself.
class Winsock {
 public:
  Winsock() { started_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~Winsock() {
    if (started_) WSACleanup();
  }
  bool started() const { return started_; }

 private:
  WSADATA data_;
  bool started_;
};

}  // namespace

SocketWait WaitForSocket(int socket, bool for_writing, int milliseconds) {
  WSAPOLLFD wait{Handle(socket),
                 static_cast<SHORT>(for_writing ? POLLWRNORM : POLLRDNORM), 0};
  int ready = WSAPoll(&wait, 1, milliseconds);
  if (ready > 0) return SocketWait::kReady;
  if (ready == 0) return SocketWait::kTimedOut;
  return WSAGetLastError() == WSAEINTR ? SocketWait::kInterrupted : SocketWait::kFailed;
}

int HoldSocket(int socket) {
  // A second handle of the same socket for this process: it stays this socket's
  // until closed, whatever libpq does with its own.
  WSAPROTOCOL_INFOW info;
  if (WSADuplicateSocketW(Handle(socket), GetCurrentProcessId(), &info) != 0) return -1;
  SOCKET held = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                           &info, 0, WSA_FLAG_OVERLAPPED);
  if (held == INVALID_SOCKET) return -1;
  return static_cast<int>(static_cast<intptr_t>(held));
}

void CutSocket(int held) { shutdown(Handle(held), SD_BOTH); }

void ReleaseSocket(int held) { closesocket(Handle(held)); }

bool ParseIpAddress(const char* text, IpAddress* address) {
  Winsock winsock;
  if (!winsock.started()) return false;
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
