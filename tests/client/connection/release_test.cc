// Releasing a connection: after a failed connect, a successful one, a broken pipe, with a
// replica-set record, and twice. This executable counts every C block taken and freed
// (counted_blocks.h); descriptors are counted in /proc/self/fd.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bson/p_src_bson_static.h"
#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo.h"
#include "tests/client/connection/connection_support.h"
#include "tests/support/counted_blocks.h"
#include "tests/support/scripted_peer.h"
#include "testserver/cpp/test_server.h"

namespace {

using brindle::testing::Answer;
using brindle::testing::Close;
using brindle::testing::Document;
using brindle::testing::ExpectMessage;
using brindle::testing::Reply;
using brindle::testing::ScriptedPeer;
using brindle::testing::Send;
using brindle::testing::TestServer;
using connection_test::c_text;
using connection_test::open_descriptor_count;
using connection_test::text_at;

// F_GETFD fails with EBADF on a closed descriptor. Numbers are reused, so the answer concerns
// whatever holds the number now; ask before anything else is opened.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class ConnectionRelease : public COUNTED_BLOCKS {
 protected:
  void SetUp() override {
    // The caches and cells of the run (literals, hooks, routine cells) are made before
    // recording, by one failed open.
    PD_MONGO warm = nm_new_struct<PD_MONGO>();
    // The result is ignored, as this open is meant to fail.
    warm.open_connection(c_text("127.0.0.1"), closed_port);
    warm.release_connection();
    conn.connection_struct_init();
    // Recording starts last, so the blocks of the warm-up are not counted against the test.
    COUNTED_BLOCKS::SetUp();
  }

  // A new node or record from the library's allocation hook, zero-filled.
  static void* block_of(int32_t size) {
    // The block comes from the library's own hook, so the release can free it the way it frees its
    // own blocks, and the recording sees it.
    void* block = P_SRC_BSON_STATIC().alloc_or_fail(size).c_pointer;
    // Zeroing leaves every link and pointer null, so a list ends at its last node and fields a
    // test does not set are not followed.
    std::memset(block, 0, static_cast<size_t>(size));
    return block;
  }

  const uint16_t closed_port = connection_test::closed_port();
  PD_MONGO conn = nm_new_struct<PD_MONGO>();
};

TEST_F(ConnectionRelease, AfterAFailedConnectTheHostRecordIsFreedOnceAndNothingClosed) {
  const int descriptors = open_descriptor_count();
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), closed_port), -1);
  ASSERT_EQ(conn.err(), PC_MONGO_ERROR_T::connect_failed);
  // The address is saved now because the release nulls the pointer, and times_freed is asked by
  // address.
  void* primary = conn.primary().c_pointer;
  // A failed open keeps its host record; freeing it is left to the release.
  ASSERT_EQ(times_freed(primary), 0);

  conn.release_connection();
  EXPECT_EQ(times_freed(primary), 1);
  EXPECT_TRUE(conn.primary().is_null());
  EXPECT_EQ(conn.err(), 0);
  // The second release finds a null record, so the count must stay at 1.
  conn.release_connection();
  EXPECT_EQ(times_freed(primary), 1);
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ConnectionRelease, AfterASuccessfulOpenTheSocketIsClosedAndEverythingFreedOnce) {
  TestServer server;
  // Taken after the server has started, so that the connection's socket is the only difference.
  const int descriptors = open_descriptor_count();
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), 0);
  void* primary = conn.primary().c_pointer;
  const int fd = conn.socket_fd();
  EXPECT_EQ(open_descriptor_count(), descriptors + 1);
  // Nonzero values are planted in every error field, so the zeros and the empty text expected
  // below can only come from the release.
  conn.set_connection_error(PC_MONGO_ERROR_T::io_failure, c_text("earlier"), 104);
  conn.set_last_error_code(11000);

  conn.release_connection();
  EXPECT_EQ(times_freed(primary), 1);
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(conn.is_connected(), 0);
  EXPECT_EQ(conn.err(), 0);
  EXPECT_EQ(conn.errno_code(), 0);
  EXPECT_EQ(conn.last_error_code(), 0);
  EXPECT_EQ(text_at(conn.errstr()), "");

  conn.release_connection();
  EXPECT_EQ(times_freed(primary), 1);
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ConnectionRelease, AfterANotMasterAnswerTheKeptSocketIsClosed) {
  TestServer server({"--fault-not-master"});
  const int descriptors = open_descriptor_count();
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), server.port()), -1);
  // The open returned -1 but its socket is still there, unlike after a failed connect. Only the
  // release below brings the count back.
  EXPECT_EQ(open_descriptor_count(), descriptors + 1);
  conn.release_connection();
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ConnectionRelease, AfterABrokenPipeTheLeftDescriptorIsClosedToo) {
  // The peer answers the one message the open sends with ismaster true, so the open succeeds, and
  // then closes.
  ScriptedPeer peer({ExpectMessage(),
                     Answer(Reply(0, {Document().Bool("ismaster", true).Int32("ok", 1).bytes()})),
                     Close()});
  const int descriptors = open_descriptor_count();
  ASSERT_EQ(conn.open_connection(c_text(peer.host()), peer.port()), 0);
  peer.Join();
  P_SRC_ENV_STATIC network;
  const NM_INTEGER_8_ARRAY bytes = c_text("after the peer closed");
  // A write can first fail with a reset, which leaves the connection marked connected; the loop
  // then writes again at once and meets the broken pipe. Successful writes wait 5 ms, so the limit
  // of 400 is about two seconds.
  for (int attempt = 0; attempt < 400 && conn.is_connected() == 1; ++attempt) {
    // 21 is the length of the text above.
    if (network.write_all(conn.as_class_pointer(), bytes, 21) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(conn.is_connected(), 0);
  const int fd = conn.socket_fd();
  // The flag is already 0 while the descriptor is still open, so a release that went by the flag
  // alone would leak it.
  ASSERT_TRUE(is_open(fd));

  conn.release_connection();
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ConnectionRelease, AReplicaSetRecordAndItsListsAreFreedOnce) {
  ASSERT_EQ(conn.open_connection(c_text("127.0.0.1"), closed_port), -1);
  // Five blocks form the record: the set points to seed_1, to the host list and to the name, and
  // seed_1 links to seed_2. The failed open before it left a connection with no socket and no set
  // of its own.
  void* set = block_of(PD_MONGO_REPLSET::C_SIZE);
  void* seed_1 = block_of(PD_MONGO_HOST_PORT::C_SIZE);
  void* seed_2 = block_of(PD_MONGO_HOST_PORT::C_SIZE);
  void* host = block_of(PD_MONGO_HOST_PORT::C_SIZE);
  void* name = block_of(8);
  PD_MONGO_HOST_PORT::set_next_at(seed_1, nm_from_pointer<NM_INTEGER_8_POINTER>(seed_2));
  NM_POINTER_POINTER<PD_MONGO_HOST_PORT>::c_write(set, PD_MONGO_REPLSET::field_offset("seeds"),
                                                  seed_1);
  PD_MONGO_REPLSET::set_hosts_at(set, nm_from_pointer<NM_INTEGER_8_POINTER>(host));
  NM_POINTER_POINTER<int8_t>::c_write(set, PD_MONGO_REPLSET::NAME_OFFSET, name);
  PD_MONGO_REPLSET::set_primary_connected_at(set, 1);
  conn.set_replset(nm_from_pointer<NM_INTEGER_8_POINTER>(set));

  // Connected: disconnecting clears the primary flag and frees the hosts list only.
  int pair[2];
  // A socket pair gives a real descriptor to close without a server; the far end is not needed.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  conn.set_socket_fd(pair[0]);
  conn.set_is_connected(1);
  conn.disconnect_socket();
  EXPECT_FALSE(is_open(pair[0]));
  EXPECT_EQ(conn.socket_fd(), 0);
  EXPECT_EQ(conn.is_connected(), 0);
  EXPECT_EQ(PD_MONGO_REPLSET::primary_connected_at(set), 0);
  EXPECT_TRUE(PD_MONGO_REPLSET::hosts_at(set).is_null());
  EXPECT_EQ(times_freed(host), 1);
  // The seeds outlive a disconnect and are freed only with the whole record.
  EXPECT_EQ(times_freed(seed_1), 0);

  conn.release_connection();
  EXPECT_TRUE(conn.replset().is_null());
  // The host was freed by the disconnect, which nulled the list's head, so the release must not
  // free it again: its count is still 1.
  for (void* block : {set, seed_1, seed_2, host, name}) EXPECT_EQ(times_freed(block), 1);
  conn.release_connection();
  for (void* block : {set, seed_1, seed_2, host, name}) EXPECT_EQ(times_freed(block), 1);
}

// free_host_list frees every node of the list once, from the head on, and leaves the head
// null; an empty list takes and frees nothing.
TEST_F(ConnectionRelease, FreeHostListFreesEachNodeOnceAndNullsTheHead) {
  for (const int length : {0, 1, 3}) {
    SCOPED_TRACE(length);
    // The head sits in a one-element array so that free_host_list can null the caller's pointer as
    // well as free the nodes.
    NM_POINTER_ARRAY<PD_MONGO_HOST_PORT> head =
        nm_new_array<NM_POINTER_ARRAY<PD_MONGO_HOST_PORT>>({1});
    std::vector<void*> nodes;
    for (int k = 0; k < length; ++k) nodes.push_back(block_of(PD_MONGO_HOST_PORT::C_SIZE));
    // For length 3 this links 0 to 1 and 1 to 2. The last node keeps the null link from block_of;
    // lengths 0 and 1 link nothing.
    for (int k = 0; k + 1 < length; ++k) {
      PD_MONGO_HOST_PORT::set_next_at(nodes[k],
                                      nm_from_pointer<NM_INTEGER_8_POINTER>(nodes[k + 1]));
    }
    if (length > 0) head.put_at(nm_from_pointer<NM_CLASS_POINTER<PD_MONGO_HOST_PORT>>(nodes[0]), 0);
    // Both counts are read after the list is built, so the nodes themselves are in them.
    const int taken = blocks_taken();
    const int held = blocks_held();

    conn.free_host_list(head);

    EXPECT_TRUE(head.item_at(0).is_null());
    for (void* node : nodes) EXPECT_EQ(times_freed(node), 1);
    EXPECT_EQ(blocks_taken(), taken);
    // Three nodes lower the number held by exactly 3, and the empty list leaves it unchanged.
    EXPECT_EQ(blocks_held(), held - length);
  }
}

}  // namespace

// Whole open and release cycles: every block a cycle takes is freed by its end.
class ConnectionReleaseCycle : public COUNTED_BLOCKS {
 protected:
  void SetUp() override {
    // One cycle of each kind first: the cells and caches kept for the run are made then.
    for (uint16_t port : ports()) cycle(port);
    COUNTED_BLOCKS::SetUp();
  }

  // The open's result is ignored because two of the three ports make it fail, and the release has
  // to clean up after each outcome alike.
  static void cycle(uint16_t port) {
    PD_MONGO conn = nm_new_struct<PD_MONGO>();
    conn.open_connection(c_text("127.0.0.1"), port);
    conn.release_connection();
  }
  // One port for each way an open can end here: success, a refusal that keeps the socket, and a
  // failed connect.
  std::vector<uint16_t> ports() const { return {master.port(), not_master.port(), closed_port}; }

  TestServer master;
  TestServer not_master{{"--fault-not-master"}};
  const uint16_t closed_port = connection_test::closed_port();
};

TEST_F(ConnectionReleaseCycle, OpeningAndReleasingHoldsNoBlockAfterwards) {
  for (uint16_t port : ports()) {
    SCOPED_TRACE(port);
    const int taken = blocks_taken();
    cycle(port);
    EXPECT_GT(blocks_taken(), taken);  // the cycle did take blocks (the host record at least)
    // Checked after each port, so a block left behind is reported under the trace of the cycle
    // that leaked it.
    EXPECT_EQ(blocks_held(), 0);
  }
}
