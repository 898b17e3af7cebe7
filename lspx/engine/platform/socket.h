// Waiting on the socket that a client library connects through (libpq's PQsocket),
// and cutting it from another thread, so that no wait for a server is unbounded.
// A socket is an int, as libpq gives it on every platform.
#pragma once

namespace lspx {

enum class SocketWait {
  kReady,        // the socket can be read (or written)
  kTimedOut,     // the time ran out first
  kInterrupted,  // a signal came first: wait again
  kFailed,       // the wait itself failed: the library's next step says why
};

// Waits up to `milliseconds` for `socket` to be readable, or writable when
// `for_writing`.
SocketWait WaitForSocket(int socket, bool for_writing, int milliseconds);

// A second descriptor of `socket` that stays valid, and never comes to name another
// socket, until ReleaseSocket, whatever the library does with its own. -1 on failure.
int HoldSocket(int socket);
// Shuts a held socket down both ways. On POSIX a call waiting on it sees it fail at
// once. Windows does not wake a local wait for it: the server is told the
// connection ends, and the wait ends when the server closes its side.
void CutSocket(int held);
void ReleaseSocket(int held);

// An IPv4 or IPv6 address written as numbers ("127.0.0.1", "::1"), in network
// order: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
  bool v6 = false;
  unsigned char bytes[16] = {};
};

// Reads `text` as the platform's inet_pton does; false when it is no address.
bool ParseIpAddress(const char* text, IpAddress* address);

}  // namespace lspx
