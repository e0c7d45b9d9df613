// The blocks of a cursor's replies, counted (tests/memory/counted_blocks.h): each reply is freed
// exactly once, also the error reply held after query_failed when the query is sent again. The
// replies are written into a socket pair before the walk, so no other thread allocates while
// blocks are counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "counted_blocks.h"
#include "pc_mongo_error_t.h"
#include "wire_fixture.h"

namespace {

using namespace brindle::testing;
using namespace wire_test;

class CursorBlocks : public COUNTED_BLOCKS {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    COUNTED_BLOCKS::SetUp();
  }
  void TearDown() override {
    COUNTED_BLOCKS::TearDown();
    ::close(fds_[1]);
  }
  // Queues bytes for the client to read.
  void serve(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int client_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(CursorBlocks, EveryReplyIsFreedOnceAlsoAfterQueryFailed) {
  serve(Reply(0, {Document().String("$err", "again").bytes()}));
  // Replies of different sizes, so that no block is taken again at a freed one's address.
  serve(Reply(9, {Document().String("s", std::string(3000, 'a')).bytes()}));
  serve(Reply(0, {Document().String("s", std::string(9000, 'b')).bytes()}));
  Connection conn(client_fd());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  const void* ns = cursor.ns().c_pointer;

  EXPECT_EQ(cursor.advance(), -1);
  ASSERT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  const void* error_reply = cursor.reply().c_pointer;
  ASSERT_NE(error_reply, nullptr);

  ASSERT_EQ(cursor.advance(), 0);
  EXPECT_EQ(times_freed(error_reply), 1);
  const void* first_batch = cursor.reply().c_pointer;
  ASSERT_EQ(cursor.advance(), 0);
  const void* second_batch = cursor.reply().c_pointer;
  EXPECT_EQ(times_freed(first_batch), 1);
  EXPECT_EQ(cursor.advance(), -1);
  EXPECT_EQ(cursor.close_cursor(), 0);
  EXPECT_EQ(times_freed(second_batch), 1);
  EXPECT_EQ(times_freed(ns), 1);
  EXPECT_EQ(cursor.close_cursor(), 0);
  EXPECT_EQ(times_freed(second_batch), 1);
}

TEST_F(CursorBlocks, RefusedReplyLengthTakesNoBlock) {
  std::string reply = Reply(0, {Document().Int32("i", 1).bytes()});
  PutInt32(reply, 0, 67108865);
  serve(Reply(0, {}));
  serve(reply);
  Connection conn(client_fd());
  // A first query makes what is made once for the run (the literals, the empty document).
  PD_MONGO_CURSOR warm_up = new_cursor(conn, "db.c");
  EXPECT_EQ(warm_up.advance(), -1);
  EXPECT_EQ(warm_up.close_cursor(), 0);
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  COUNTED_BLOCKS::SetUp();
  const int before = blocks_taken();
  EXPECT_EQ(cursor.advance(), -1);
  // The query message only (taken and freed by send_message); no reply block.
  EXPECT_EQ(blocks_taken() - before, 1);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

}  // namespace
