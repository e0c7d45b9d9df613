// The blocks of a cursor's replies, counted (tests/memory/counted_blocks.h): each reply is freed
// exactly once, also the error reply of a query_failed (released at the failure) and the
// replies of the query sent again. The replies are queued before the walk and answered from a
// socket pair by a thread that takes no block, so no other thread allocates while blocks are
// counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/pc_mongo_error_t.h"
#include "client/pd_mongo_write_concern.h"
#include "tests/client/wire/wire_fixture.h"
#include "tests/support/counted_blocks.h"

namespace {

using namespace brindle::testing;
using namespace wire_test;

// The replies are queued in a fixed buffer before the walk; a thread of the fixture, which
// takes no block, reads each message the client sends and answers a query or get more with the
// next queued reply, its response_to set to the request's id.
class CursorBlocks : public COUNTED_BLOCKS {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    answering_ = std::thread([this] { answer(); });
    COUNTED_BLOCKS::SetUp();
  }
  void TearDown() override {
    COUNTED_BLOCKS::TearDown();
    // The client's end is closed by its connection; closing ours ends the thread otherwise.
    ::shutdown(fds_[1], SHUT_RDWR);
    answering_.join();
    ::close(fds_[1]);
  }
  // Queues a reply for the next query or get more.
  void serve(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(queue_lock_);
    ASSERT_LE(queued_ + bytes.size(), sizeof queue_);
    std::memcpy(queue_ + queued_, bytes.data(), bytes.size());
    queued_ += bytes.size();
  }
  int client_fd() const { return fds_[0]; }

 private:
  bool read_all(char* into, size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fds_[1], into, n, 0);
      if (got <= 0) return false;
      into += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void answer() {
    char header[16];
    char rest[4096];
    while (read_all(header, sizeof header)) {
      int32_t len, id, op;
      std::memcpy(&len, header, 4);
      std::memcpy(&id, header + 4, 4);
      std::memcpy(&op, header + 12, 4);
      for (size_t left = static_cast<size_t>(len) - 16; left > 0;) {
        const size_t n = left < sizeof rest ? left : sizeof rest;
        if (!read_all(rest, n)) return;
        left -= n;
      }
      if (op != 2004 && op != 2005) continue;
      char* reply;
      size_t size;  // the reply's length, or what is queued when it claims more
      {
        std::lock_guard<std::mutex> hold(queue_lock_);
        if (queued_ - taken_ < 16) return;
        reply = queue_ + taken_;
        uint32_t reply_len;
        std::memcpy(&reply_len, reply, 4);
        size = reply_len < 16 || reply_len > queued_ - taken_ ? queued_ - taken_ : reply_len;
        taken_ += size;
      }
      std::memcpy(reply + 8, &id, 4);
      if (::send(fds_[1], reply, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return;
    }
  }

  int fds_[2] = {-1, -1};
  std::thread answering_;
  std::mutex queue_lock_;
  char queue_[65536];
  size_t queued_ = 0;
  size_t taken_ = 0;
};

TEST_F(CursorBlocks, EveryReplyIsFreedOnceAlsoAfterQueryFailed) {
  serve(Reply(0, {Document().String("$err", "again").bytes()}));
  serve(Reply(0, {Document().String("$err", "and again").bytes()}));
  // Replies of different sizes, so that no block is taken again at a freed one's address.
  serve(Reply(9, {Document().String("s", std::string(3000, 'a')).bytes()}));
  serve(Reply(0, {Document().String("s", std::string(9000, 'b')).bytes()}));
  Connection conn(client_fd());
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  const void* ns = cursor.ns().c_pointer;

  // Each error reply is released at its failure, not kept until the query goes out again. The
  // first failure also makes the cells kept for the run, so the second is the one counted.
  EXPECT_EQ(cursor.advance(), -1);
  ASSERT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  const int held = blocks_held();
  EXPECT_EQ(cursor.advance(), -1);
  ASSERT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::query_failed);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  EXPECT_EQ(blocks_held(), held);

  ASSERT_EQ(cursor.advance(), 0);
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
  // A first query makes what is made once for the run (the literals, the empty document), and a
  // refusal on a connection of its own the refusal's text.
  PD_MONGO_CURSOR warm_up = new_cursor(conn, "db.c");
  EXPECT_EQ(warm_up.advance(), -1);
  EXPECT_EQ(warm_up.close_cursor(), 0);
  {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], reply.data(), 36), 36);
    Connection refusing(pair[0]);
    PD_MONGO_CURSOR cursor = new_cursor(refusing, "db.c");
    EXPECT_EQ(cursor.advance(), -1);
    EXPECT_EQ(cursor.close_cursor(), 0);
    ::close(pair[1]);
  }
  PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
  COUNTED_BLOCKS::SetUp();
  const int before = blocks_taken();
  EXPECT_EQ(cursor.advance(), -1);
  // The query message only (taken and freed by send_message); no reply block.
  EXPECT_EQ(blocks_taken() - before, 1);
  EXPECT_EQ(cursor.reply().c_pointer, nullptr);
  EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::reply_malformed);
  EXPECT_EQ(conn->is_connected(), 0);
  EXPECT_EQ(cursor.close_cursor(), 0);
}

// Runs a path once to make what is made once for the run (literals, cells, the empty
// document), then again with the blocks counted: that second run holds no block afterwards.
class ExchangeBlocks : public CursorBlocks {
 protected:
  void run_twice(const std::function<void()>& path) {
    path();
    COUNTED_BLOCKS::SetUp();
    path();
    EXPECT_EQ(blocks_held(), 0);
  }
};

TEST_F(ExchangeBlocks, WalkWithGetMoreAndKillCursorsHoldsNothing) {
  Connection conn(client_fd());
  run_twice([&] {
    serve(Reply(9, {Document().Int32("i", 1).bytes()}));
    serve(Reply(9, {Document().Int32("i", 2).bytes(), Document().Int32("i", 3).bytes()}));
    PD_MONGO_CURSOR cursor = new_cursor(conn, "db.c");
    cursor.set_limit(3);
    while (cursor.advance() == 0) {
    }
    EXPECT_EQ(cursor.err(), PC_MONGO_CURSOR_ERROR_T::no_more_documents);
    EXPECT_EQ(cursor.close_cursor(), 0);  // kill cursors sent
  });
}

TEST_F(ExchangeBlocks, CommandsHoldNothingOnceTheAnswerHandedOutIsReleased) {
  Connection conn(client_fd());
  P_SRC_MONGO_STATIC unit;
  run_twice([&] {
    serve(Reply(0, {Document().Double("ok", 1.0).bytes()}));
    serve(Reply(0, {Document().Double("ok", 0.0).bytes()}));
    serve(Reply(0, {Document().Int32("ok", 1).bytes()}));
    serve(Reply(0, {}));
    EXPECT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("ping"), 1,
                                          NM_CLASS_POINTER<PD_BSON>()),
              0);
    EXPECT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("ping"), 1,
                                          NM_CLASS_POINTER<PD_BSON>()),
              -1);
    Doc answer;
    answer.record.release_document();
    EXPECT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("ping"), 1,
                                          answer.pointer()),
              0);
    EXPECT_EQ(unit.run_single_int_command(conn.pointer(), text("admin"), text("ping"), 1,
                                          NM_CLASS_POINTER<PD_BSON>()),
              -1);
  });
}

TEST_F(ExchangeBlocks, InsertsWithAConcernHoldNothing) {
  Connection conn(client_fd());
  Doc command;
  command.Int32("getlasterror", 1).Finish();
  PD_MONGO_WRITE_CONCERN concern = nm_new_struct<PD_MONGO_WRITE_CONCERN>();
  std::memset(concern.internal_c_pointer, 0, PD_MONGO_WRITE_CONCERN::C_SIZE);
  void* address = command.record.internal_c_pointer;
  std::memcpy(
      nm_offset(concern.internal_c_pointer, PD_MONGO_WRITE_CONCERN::COMMAND_DOCUMENT_OFFSET),
      &address, 4);
  run_twice([&] {
    serve(Reply(0, {Document().Null("err").Double("ok", 1.0).bytes()}));
    serve(
        Reply(0, {Document().String("err", "E11000 duplicate key").Int32("code", 11000).bytes()}));
    Doc person;
    person.Int32("_id", 1).Finish();
    EXPECT_EQ(conn->insert_document(text("db.c"), person.pointer(), concern.as_class_pointer()), 0);
    EXPECT_EQ(conn->insert_document(text("db.c"), person.pointer(), concern.as_class_pointer()),
              -1);
    EXPECT_EQ(conn->err(), PC_MONGO_ERROR_T::write_failed);
  });
}

}  // namespace
