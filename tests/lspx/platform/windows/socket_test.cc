// Waiting on a client library's socket, and cutting it from another thread.
#include "engine/platform/socket.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// A connected pair of TCP sockets on the loopback address.
struct SocketPair {
  // A single thread makes both ends. The zeroed address leaves the port at 0, so bind picks a free
  // one and getsockname reads it back for connect to use. The listen backlog lets connect finish
  // before accept is called.
  SocketPair() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ours = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address);
    theirs = accept(listener, nullptr, nullptr);
    closesocket(listener);
  }
  ~SocketPair() {
    closesocket(ours);
    closesocket(theirs);
    // Cleanup comes after both closes, and only to balance a WSAStartup that succeeded.
    if (started) WSACleanup();
  }
  int fd() const { return static_cast<int>(ours); }
  bool started = false;
  SOCKET ours = INVALID_SOCKET;
  SOCKET theirs = INVALID_SOCKET;
};

TEST(WindowsSocket, WaitsUntilReadableOrTheTimeRunsOut) {
  SocketPair pair;
  ASSERT_NE(pair.theirs, INVALID_SOCKET);
  // Nothing has been sent yet. A fresh connection has room to write, so the wait with true is
  // ready at once, while the same socket has nothing to read and the wait with false runs out.
  EXPECT_EQ(lspx::WaitForSocket(pair.fd(), true, 1000), lspx::SocketWait::kReady);
  EXPECT_EQ(lspx::WaitForSocket(pair.fd(), false, 50), lspx::SocketWait::kTimedOut);
  send(pair.theirs, "x", 1, 0);
  EXPECT_EQ(lspx::WaitForSocket(pair.fd(), false, 5000), lspx::SocketWait::kReady);
}

TEST(WindowsSocket, CuttingAHeldSocketEndsTheConnectionForThePeer) {
  SocketPair pair;
  ASSERT_NE(pair.theirs, INVALID_SOCKET);
  int held = lspx::HoldSocket(pair.fd());
  ASSERT_NE(held, -1);
  EXPECT_NE(held, pair.fd());
  lspx::CutSocket(held);
  // The peer (the server) reads the end of the connection, though the original
  // handle stays open; its closing its side is what ends a wait here.
  char byte;
  // Zero is an orderly end of the stream; a reset would give SOCKET_ERROR instead.
  EXPECT_EQ(recv(pair.theirs, &byte, 1, 0), 0);
  EXPECT_EQ(send(pair.ours, "x", 1, 0), SOCKET_ERROR);
  closesocket(pair.theirs);
  // Keeps the destructor from closing the same handle value a second time, when it may already
  // belong to another socket.
  pair.theirs = INVALID_SOCKET;
  EXPECT_EQ(lspx::WaitForSocket(pair.fd(), false, 5000), lspx::SocketWait::kReady);
  lspx::ReleaseSocket(held);
}

TEST(WindowsSocket, ReadsAddressesAsInetPton) {
  struct Case {
    const char* text;
    bool parsed, v6;
    // last is compared for IPv6 rows alone, so the IPv4 rows leave it 0 whatever their final byte
    // is.
    unsigned char first, last;
  } cases[] = {
      {"127.0.0.1", true, false, 127, 0}, {"10.1.2.3", true, false, 10, 0},
      {"::1", true, true, 0, 1},          {"::ffff:127.0.0.2", true, true, 0, 2},
      {"localhost", false, false, 0, 0},  {"127.1", false, false, 0, 0},
      {"", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    lspx::IpAddress address;
    ASSERT_EQ(lspx::ParseIpAddress(c.text, &address), c.parsed) << c.text;
    if (!c.parsed) continue;
    EXPECT_EQ(address.v6, c.v6) << c.text;
    EXPECT_EQ(address.bytes[0], c.first) << c.text;
    if (c.v6) {
      EXPECT_EQ(address.bytes[15], c.last) << c.text;
    }
  }
}

}  // namespace
