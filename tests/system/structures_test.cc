// The system structures: their member accessors at the i386 C library's offsets, the standard
// error stream, and a loopback name resolution walked through them.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory/nm_array.h"
#include "memory/nm_class.h"
#include "memory/nm_pointer_pointer.h"
#include "memory/nm_utilities.h"
#include "system/s_netdb_static.h"
#include "system/s_string_static.h"
#include "system/s_sys_socket_static.h"
#include "system/s_unistd_static.h"
#include "system/sd_addrinfo.h"
#include "system/sd_io_file.h"
#include "system/sd_sockaddr.h"
#include "system/sd_timeval.h"

namespace {

// The braces pick the iterator-range constructor, because pointers do not convert to uint8_t. The
// result is a copy, so later writes to the memory do not change it.
std::vector<uint8_t> bytes_at(const void* address, size_t count) {
  const uint8_t* first = static_cast<const uint8_t*>(address);
  return {first, first + count};
}

TEST(SystemStructures, AddrinfoHintsWritersLeaveTheirBytesOnly) {
  NM_CLASS_ARRAY<SD_ADDRINFO> hints = nm_new_array<NM_CLASS_ARRAY<SD_ADDRINFO>>({1});
  ASSERT_EQ(hints.byte_count, 32);
  // Filled with a non-zero pattern first, so that the wrapper's memset has to clear all 32 bytes;
  // memory that happened to be zero already would prove nothing.
  std::memset(hints.c_pointer, 0xee, 32);
  S_STRING_STATIC::memset(hints, 0, 32);
  SD_ADDRINFO record = hints.item();
  record.set_ai_flags(32);
  record.set_ai_family(0);
  record.set_ai_socktype(1);

  // The whole record is compared, so a writer that spilled into a neighbouring field would show.
  // Flags 32 is stored little-endian as 20 00 00 00 at offset 0, the family leaves zeros at offset
  // 4, and socket type 1 starts at offset 8.
  std::vector<uint8_t> expected(32, 0);
  expected[0] = 32;
  expected[8] = 1;
  EXPECT_EQ(bytes_at(hints.c_pointer, 32), expected);
  EXPECT_EQ(record.ai_flags(), 32);
  EXPECT_EQ(record.ai_socktype(), 1);
  EXPECT_TRUE(record.ai_next().is_null());
  EXPECT_TRUE(record.ai_addr().is_null());
  EXPECT_EQ(record.ai_next().byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
}

TEST(SystemStructures, TimevalOfMilliseconds) {
  SD_TIMEVAL value = nm_new_struct<SD_TIMEVAL>();
  const int32_t milliseconds = 1500;
  // 1500 / 1000 gives 1 second, and the remainder 500 times 1000 gives 500000 microseconds, which
  // is 0x7a120 or the bytes 20 a1 07 00. The remainder is at most 999, so tv_usec stays below one
  // million.
  value.set_tv_sec(milliseconds / 1000);
  value.set_tv_usec((milliseconds % 1000) * 1000);
  EXPECT_EQ(bytes_at(value.internal_c_pointer, 8),
            (std::vector<uint8_t>{1, 0, 0, 0, 0x20, 0xa1, 0x07, 0}));  // 1 and 500000
  EXPECT_EQ(value.tv_sec(), 1);
  EXPECT_EQ(value.tv_usec(), 500000);

  // As the network layer uses it: a receive time-out the kernel reads back unchanged.
  int fd = S_SYS_SOCKET_STATIC::c_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(
      S_SYS_SOCKET_STATIC::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, value.as_class_pointer(), 8), 0);
  // Read back with the plain C call into C's own struct, so the check does not rest on the
  // accessors under test.
  timeval applied{};
  socklen_t length = sizeof applied;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &applied, &length), 0);
  EXPECT_EQ(applied.tv_sec, 1);
  EXPECT_EQ(applied.tv_usec, 500000);
  S_UNISTD_STATIC::c_close(fd);
}

TEST(SystemStructures, StandardErrorStreamIsOneObjectForTheRun) {
  const NM_CLASS_POINTER<SD_IO_FILE>& first = NM_UTILITIES::c_stderr();
  const NM_CLASS_POINTER<SD_IO_FILE>& second = SD_ADDRINFO::c_stderr();  // reachable on every class
  // Addresses are compared, not contents: two equal copies would fail here.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.c_pointer, static_cast<void*>(stderr));
  EXPECT_EQ(first.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(first.element_type_id, nm_type<SD_IO_FILE>().id);
  EXPECT_EQ(first.element_size(), 148);
}

// getaddrinfo fills the records itself: what the accessors read must be what the C library's
// own struct addrinfo holds.
TEST(SystemStructures, LoopbackResolutionWalkedThroughTheAccessors) {
  NM_CLASS_ARRAY<SD_ADDRINFO> hints = nm_new_array<NM_CLASS_ARRAY<SD_ADDRINFO>>({1});
  // getaddrinfo expects the hint fields that are not set below to be zero or null, so the record
  // is cleared before the writers run.
  S_STRING_STATIC::memset(hints, 0, 32);
  hints.item().set_ai_flags(AI_ADDRCONFIG);
  hints.item().set_ai_family(AF_UNSPEC);
  hints.item().set_ai_socktype(SOCK_STREAM);
  NM_POINTER_ARRAY<SD_ADDRINFO> result = nm_new_array<NM_POINTER_ARRAY<SD_ADDRINFO>>({1});

  ASSERT_EQ(S_NETDB_STATIC::getaddrinfo(NM_UTILITIES::new_c_string("127.0.0.1"),
                                        NM_UTILITIES::new_c_string("27017"), hints, result),
            0);
  // Kept apart from the loop variable, because freeaddrinfo at the end needs the first record to
  // release the whole list.
  const NM_CLASS_POINTER<SD_ADDRINFO> head = result.item();
  int records = 0;
  for (NM_CLASS_POINTER<SD_ADDRINFO> p = head; !p.is_null(); p = p.item().ai_next()) {
    SD_ADDRINFO record = p.item();
    // The same address seen through C's struct, as the reference for the accessors.
    const addrinfo* c_record = static_cast<const addrinfo*>(p.c_pointer);
    EXPECT_EQ(record.ai_family(), c_record->ai_family);
    // The hints allow either family, but a numeric IPv4 address resolves to AF_INET records.
    EXPECT_EQ(record.ai_family(), AF_INET);
    EXPECT_EQ(record.ai_socktype(), SOCK_STREAM);
    EXPECT_EQ(record.ai_protocol(), c_record->ai_protocol);
    EXPECT_EQ(record.ai_addrlen(), static_cast<int32_t>(sizeof(sockaddr_in)));
    EXPECT_EQ(record.ai_addr().c_pointer, c_record->ai_addr);
    EXPECT_EQ(record.ai_next().c_pointer, c_record->ai_next);
    const sockaddr_in* address = static_cast<const sockaddr_in*>(record.ai_addr().c_pointer);
    // The port is in network byte order: 27017 is 0x6989, stored as 69 89.
    EXPECT_EQ(address->sin_port, htons(27017));
    EXPECT_EQ(address->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ++records;
  }
  // Without this, an empty list would pass with none of the checks above having run.
  EXPECT_GE(records, 1);
  S_NETDB_STATIC::freeaddrinfo(head);
}

}  // namespace
