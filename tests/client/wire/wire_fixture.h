// What the wire side's tests share: a connection record over a socket the test connected
// itself (to a scripted peer or the test server), C strings, documents built by the BSON
// builder, and the header fields of recorded messages.
#ifndef BRINDLE_TESTS_CLIENT_WIRE_WIRE_FIXTURE_H
#define BRINDLE_TESTS_CLIENT_WIRE_WIRE_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_utilities.h"
#include "tests/support/scripted_peer.h"

namespace wire_test {

// A C string kept by the test.
inline NM_INTEGER_8_ARRAY text(const std::string& s) { return NM_UTILITIES::new_c_string(s); }

inline std::string text_at(const NM_POINTER_BASE& p) {
  return NM_UTILITIES::string_from_c_pointer(p);
}

// A connection record set up as a connected one over the socket `fd`: initialised, socket_fd,
// is_connected 1. Released (socket closed) on destruction.
class Connection {
 public:
  explicit Connection(int fd) {
    record.connection_struct_init();
    record.set_socket_fd(fd);
    record.set_is_connected(fd > 0 ? 1 : 0);
  }
  ~Connection() { record.release_connection(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  NM_CLASS_POINTER<PD_MONGO> pointer() { return record.as_class_pointer(); }
  PD_MONGO* operator->() { return &record; }

  PD_MONGO record = nm_new_struct<PD_MONGO>();
};

// A document record built by the BSON builder and released on destruction.
class Doc {
 public:
  Doc() { record.start_document(); }
  ~Doc() { record.release_document(); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  Doc& Int32(const std::string& key, int32_t v) {
    record.append_int32_element(text(key), v);
    return *this;
  }
  Doc& String(const std::string& key, const std::string& v) {
    record.append_string_element(text(key), text(v));
    return *this;
  }
  Doc& Finish() {
    record.finish_document();
    return *this;
  }
  NM_CLASS_POINTER<PD_BSON> pointer() { return record.as_class_pointer(); }
  int32_t size() { return P_SRC_BSON_STATIC().document_size(pointer()); }
  std::string bytes() {
    return std::string(static_cast<const char*>(record.buffer_pointer().c_pointer),
                       static_cast<size_t>(size()));
  }

  PD_BSON record = nm_new_struct<PD_BSON>();
};

// A cursor record (default creation) prepared on `ns` through `conn`.
inline PD_MONGO_CURSOR new_cursor(Connection& conn, const std::string& ns) {
  PD_MONGO_CURSOR cursor = nm_new_struct<PD_MONGO_CURSOR>();
  cursor.cursor_struct_init(conn.pointer(), text(ns));
  return cursor;
}

// The bytes of the cursor's current document.
inline std::string current_bytes(PD_MONGO_CURSOR& cursor) {
  const auto* at = static_cast<const char*>(cursor.current2().buffer_pointer().c_pointer);
  int32_t size;
  std::memcpy(&size, at, 4);
  return std::string(at, static_cast<size_t>(size));
}

// A recorded message with its request id (bytes 4-7, random) set to 0, for whole comparisons.
inline std::string without_id(std::string message) {
  if (message.size() >= 8) brindle::testing::PutInt32(message, 4, 0);
  return message;
}

// A header as the client writes it, with id 0.
inline std::string header(int32_t len, int32_t op) {
  using brindle::testing::Int32Le;
  return Int32Le(len) + Int32Le(0) + Int32Le(0) + Int32Le(op);
}

}  // namespace wire_test

#endif
