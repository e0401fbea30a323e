/*
 * Checks that address text parses into the right family and prints back in its canonical form with
 * its port, and that both ends of a real loopback connection can be read.
 */
#include "net/SocketAddress.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vantu {
namespace {

TEST(SocketAddressTest, ParsesAddressTextAndGivesItBackInItsPlainForm) {
  const struct Case {
    const char* text;
    int family;  // 0: not an address
    const char* plain;
  } cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"0.0.0.0", AF_INET, "0.0.0.0"},
      {"::1", AF_INET6, "::1"},
      {"0:0:0:0:0:0:0:1", AF_INET6, "::1"},
      {"::ffff:10.0.0.7", AF_INET6, "::ffff:10.0.0.7"},
      {"", 0, ""},
      {"localhost", 0, ""},
      {"127.0.0.256", 0, ""},
      {"127.1", 0, ""},
      {" 127.0.0.1", 0, ""},
  };
  for (const Case& c : cases) {
    SocketAddress address;
    // Parse must succeed exactly when a family is expected. ASSERT stops the loop at the first
    // mismatch, so later checks never read an address that failed to parse.
    ASSERT_EQ(c.family != 0, SocketAddress::Parse(c.text, 8136, &address)) << c.text;
    if (c.family == 0) continue;
    EXPECT_EQ(c.family, address.family()) << c.text;
    // The canonical form can differ from the input: "0:0:0:0:0:0:0:1" prints as "::1".
    EXPECT_EQ(c.plain, address.text()) << c.text;
    EXPECT_EQ(8136, address.port()) << c.text;
  }
}

TEST(SocketAddressTest, ReadsBothEndsOfAConnectedSocket) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  SocketAddress any;
  // Port 0 lets the system pick a free port, which LocalOf reads back below.
  ASSERT_TRUE(SocketAddress::Parse("127.0.0.1", 0, &any));
  ASSERT_EQ(0, ::bind(listener, any.get(), any.length()));
  ASSERT_EQ(0, ::listen(listener, 1));
  SocketAddress bound;
  ASSERT_TRUE(SocketAddress::LocalOf(listener, &bound));
  EXPECT_NE(0, bound.port());

  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // This socket is blocking, so connect returns only once the listener's backlog holds the
  // connection.
  ASSERT_EQ(0, ::connect(client, bound.get(), bound.length()));
  SocketAddress peer;
  SocketAddress local;
  ASSERT_TRUE(SocketAddress::PeerOf(client, &peer));
  ASSERT_TRUE(SocketAddress::LocalOf(client, &local));
  // The client's peer port is the listener's bound port.
  EXPECT_EQ(bound.port(), peer.port());
  EXPECT_EQ("127.0.0.1", local.text());
  // getpeername fails on a listening socket, so PeerOf reports false.
  EXPECT_FALSE(SocketAddress::PeerOf(listener, &peer)) << "a listening socket has no peer";
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace vantu
