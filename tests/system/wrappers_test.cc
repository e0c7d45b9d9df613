// The system-header wrappers: pointer arguments in, new pointer objects out, nothing copied or
// checked, C results and errno passed back as they come.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

#include "memory/nm_array.h"
#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"
#include "memory/nm_utilities.h"
#include "system/s_bits_errno_static.h"
#include "system/s_netdb_static.h"
#include "system/s_stdlib_static.h"
#include "system/s_string_static.h"
#include "system/s_sys_socket_static.h"
#include "system/s_time_static.h"
#include "system/s_unistd_static.h"

// The failed-allocation case asks for more than the sanitizer's allocator serves; it must
// answer null there as the C library does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr int32_t UNKNOWN = NM_POINTER_BASE::UNKNOWN_EXTENT;

// A caller as the client library writes one: it derives from the header classes and calls the
// wrappers on itself.
class CALLER : public NM_UTILITIES, public S_STRING_STATIC, public S_STDLIB_STATIC {
 public:
  int32_t length_of(const NM_POINTER_BASE& text) const { return strlen(text); }
};

TEST(StringWrappers, StrlenStopsAtTheNulWhateverTheExtent) {
  NM_INTEGER_8_ARRAY text = nm_array_of<NM_INTEGER_8_ARRAY>({'a', 'b', 0, 'c', 0});
  NM_INTEGER_8_ARRAY one_byte_view = nm_array_view<NM_INTEGER_8_ARRAY>(text.c_pointer, {1});
  NM_INTEGER_8_POINTER unknown_extent = nm_from_pointer<NM_INTEGER_8_POINTER>(text.c_pointer);
  CALLER caller;
  EXPECT_EQ(caller.length_of(text), 2);
  EXPECT_EQ(caller.length_of(one_byte_view), 2);
  EXPECT_EQ(S_STRING_STATIC::strlen(&unknown_extent), 2);
  EXPECT_EQ(sizeof(CALLER), 1u);  // the header classes are free empty bases
}

TEST(StringWrappers, StrcmpComparesTheTexts) {
  NM_INTEGER_8_ARRAY abc = NM_UTILITIES::new_c_string("abc");
  NM_INTEGER_8_ARRAY abd = NM_UTILITIES::new_c_string("abd");
  EXPECT_LT(S_STRING_STATIC::strcmp(abc, abd), 0);
  EXPECT_GT(S_STRING_STATIC::strcmp(abd, abc), 0);
  EXPECT_EQ(S_STRING_STATIC::strcmp(abc, NM_UTILITIES::new_c_string("abc")), 0);
}

// Every pointer result is a new object over the address C returned (the destination), of
// unknown extent, whatever the destination object was.
TEST(StringWrappers, PointerResultsAreNewObjectsOfUnknownExtent) {
  NM_INTEGER_8_ARRAY destination = nm_new_array<NM_INTEGER_8_ARRAY>({8});
  NM_INTEGER_8_ARRAY source = NM_UTILITIES::new_c_string("hello");

  NM_VOID_POINTER copied = S_STRING_STATIC::memcpy(destination, source, 6);
  EXPECT_EQ(copied.c_pointer, destination.c_pointer);
  EXPECT_EQ(copied.byte_count, UNKNOWN);
  EXPECT_EQ(destination.byte_count, 8);  // the destination object is left as it was
  EXPECT_STREQ(static_cast<char*>(destination.c_pointer), "hello");

  NM_VOID_POINTER set = S_STRING_STATIC::memset(destination, 'x', 3);
  EXPECT_EQ(set.c_pointer, destination.c_pointer);
  EXPECT_EQ(set.byte_count, UNKNOWN);
  EXPECT_STREQ(static_cast<char*>(destination.c_pointer), "xxxlo");

  NM_INTEGER_8_POINTER after_strcpy =
      S_STRING_STATIC::strcpy(destination, NM_UTILITIES::new_c_string("ab"));
  EXPECT_EQ(after_strcpy.c_pointer, destination.c_pointer);
  EXPECT_EQ(after_strcpy.byte_count, UNKNOWN);
  EXPECT_STREQ(static_cast<char*>(destination.c_pointer), "ab");

  // strncpy copies n bytes and does not terminate a source longer than n.
  NM_INTEGER_8_POINTER after_strncpy = S_STRING_STATIC::strncpy(destination.plus(1), source, 3);
  EXPECT_EQ(after_strncpy.c_pointer, destination.plus(1).c_pointer);
  EXPECT_EQ(after_strncpy.byte_count, UNKNOWN);
  EXPECT_EQ(std::memcmp(destination.c_pointer, "ahelo", 6), 0);
}

// Each call answers an object of its own over the C library's text: two answers hold the same
// address, and changing one (as a caller rebinding its result does) leaves the other, and the
// next answer, over the library's text.
TEST(StringWrappers, StrerrorAnswersANewObjectOverTheLibrarysText) {
  NM_INTEGER_8_POINTER first = S_STRING_STATIC::strerror(ENOENT);
  NM_INTEGER_8_POINTER second = S_STRING_STATIC::strerror(ENOENT);
  EXPECT_EQ(first.c_pointer, static_cast<void*>(::strerror(ENOENT)));
  EXPECT_EQ(second.c_pointer, first.c_pointer);
  EXPECT_EQ(first.byte_count, UNKNOWN);
  EXPECT_EQ(NM_UTILITIES::string_from_c_pointer(first), std::strerror(ENOENT));

  char other[] = "other";
  first.make_from_pointer(other);
  EXPECT_EQ(second.c_pointer, static_cast<void*>(::strerror(ENOENT)));
  EXPECT_EQ(S_STRING_STATIC::strerror(ENOENT).c_pointer, static_cast<void*>(::strerror(ENOENT)));
  EXPECT_EQ(S_STRING_STATIC::strerror(ENOENT).byte_count, UNKNOWN);
  EXPECT_EQ(NM_UTILITIES::string_from_c_pointer(S_STRING_STATIC::strerror(EPIPE)),
            std::strerror(EPIPE));
}

// A null object fails as a call on a null object before C runs; a null address is passed on.
TEST(Wrappers, NullObjectFailsBeforeTheCall) {
  NM_INTEGER_8_ARRAY destination = NM_UTILITIES::new_c_string("keep");
  const NM_POINTER_BASE* none = nullptr;
  EXPECT_THROW(S_STRING_STATIC::memcpy(destination, none, 4), NM_VOID_TARGET);
  EXPECT_THROW(S_STRING_STATIC::strlen(none), NM_VOID_TARGET);
  EXPECT_THROW(S_STDLIB_STATIC::free(none), NM_VOID_TARGET);
  EXPECT_THROW(S_TIME_STATIC::time(none), NM_VOID_TARGET);
  EXPECT_STREQ(static_cast<char*>(destination.c_pointer), "keep");
  try {
    S_STRING_STATIC::strlen(none);
  } catch (const NM_EXCEPTION& failure) {
    EXPECT_EQ(failure.message(), "Feature call on void target.");
  }
}

TEST(TimeWrapper, NullSlotStoresNothingAndASlotReceivesTheTime) {
  time_t before = std::time(nullptr);
  EXPECT_GE(S_TIME_STATIC::time(nm_null<NM_INTEGER_32_POINTER>()), before);

  NM_INTEGER_32_ARRAY slot = nm_array_of<NM_INTEGER_32_ARRAY>({-1, -1});
  int32_t now = S_TIME_STATIC::time(slot);
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
  EXPECT_EQ(slot.item_at(0), now);
  EXPECT_EQ(slot.item_at(1), -1);  // only the 4-byte slot is written
}

TEST(StdlibWrappers, MallocAndReallocAnswerTheRequestedExtent) {
  NM_VOID_POINTER block = S_STDLIB_STATIC::malloc(16);
  ASSERT_FALSE(block.is_null());
  EXPECT_EQ(block.byte_count, 16);
  std::memset(block.c_pointer, 0x5a, 16);

  NM_VOID_POINTER moved = S_STDLIB_STATIC::realloc(block, 4096);
  ASSERT_FALSE(moved.is_null());
  EXPECT_EQ(moved.byte_count, 4096);
  EXPECT_EQ(static_cast<uint8_t*>(moved.c_pointer)[15], 0x5a);
  // The old object is left as it was: it still holds the old address and extent.
  EXPECT_EQ(block.byte_count, 16);
  EXPECT_NE(block.c_pointer, nullptr);

  // realloc of a null address allocates, as in C.
  NM_VOID_POINTER fresh = S_STDLIB_STATIC::realloc(nm_null<NM_VOID_POINTER>(), 8);
  EXPECT_FALSE(fresh.is_null());
  EXPECT_EQ(fresh.byte_count, 8);

  S_STDLIB_STATIC::free(moved);
  S_STDLIB_STATIC::free(fresh);
  S_STDLIB_STATIC::free(nm_null<NM_VOID_POINTER>());  // free (NULL) does nothing
}

TEST(StdlibWrappers, FailedMallocAnswersANullHoldingObject) {
  volatile uint32_t too_large = 0xFFFFFFF0u;  // more than a 32-bit process can have
  NM_VOID_POINTER none = S_STDLIB_STATIC::malloc(too_large);
  EXPECT_TRUE(none.is_null());
  NM_VOID_POINTER block = S_STDLIB_STATIC::malloc(4);
  NM_VOID_POINTER refused = S_STDLIB_STATIC::realloc(block, too_large);
  EXPECT_TRUE(refused.is_null());
  // A refused realloc leaves the block to its owner.
  S_STDLIB_STATIC::free(refused.is_null() ? block : refused);
}

TEST(ErrnoWrapper, ReadsTheCallingThreadsErrno) {
  errno = ENOENT;
  NM_INTEGER_32_POINTER location = S_BITS_ERRNO_STATIC::errno_location();
  EXPECT_EQ(location.item_at(0), ENOENT);
  EXPECT_EQ(location.byte_count, UNKNOWN);
  errno = EINTR;
  EXPECT_EQ(location.item_at(0), EINTR);

  int32_t seen_by_other_thread = 0;
  void* other_location = nullptr;
  std::thread([&] {
    errno = EPIPE;
    NM_INTEGER_32_POINTER own = S_BITS_ERRNO_STATIC::errno_location();
    seen_by_other_thread = own.item_at(0);
    other_location = own.c_pointer;
  }).join();
  EXPECT_EQ(seen_by_other_thread, EPIPE);
  EXPECT_NE(other_location, location.c_pointer);
  EXPECT_EQ(S_BITS_ERRNO_STATIC::errno_location().item_at(0), EINTR);
}

// send and recv over a local socket pair; a failing call answers -1 and leaves errno set.
TEST(SocketWrappers, SendAndRecvPassBuffersAndResultsThrough) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  NM_INTEGER_8_ARRAY message = NM_UTILITIES::new_c_string("ping");
  EXPECT_EQ(S_SYS_SOCKET_STATIC::send(fds[0], message, 4, 0), 4);

  NM_INTEGER_8_ARRAY received = nm_new_array<NM_INTEGER_8_ARRAY>({8});
  EXPECT_EQ(S_SYS_SOCKET_STATIC::recv(fds[1], received.plus(2), 4, 0), 4);
  EXPECT_EQ(std::memcmp(received.plus(2).c_pointer, "ping", 4), 0);

  EXPECT_EQ(S_UNISTD_STATIC::c_close(fds[0]), 0);
  EXPECT_EQ(S_SYS_SOCKET_STATIC::recv(fds[1], received, 8, 0), 0);  // the peer has closed
  EXPECT_EQ(S_UNISTD_STATIC::c_close(fds[1]), 0);

  errno = 0;
  EXPECT_EQ(S_SYS_SOCKET_STATIC::send(fds[1], message, 4, 0), -1);
  EXPECT_EQ(S_BITS_ERRNO_STATIC::errno_location().item_at(0), EBADF);
}

TEST(SocketWrappers, ConnectAndSetsockoptReportFailuresAsC) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  NM_INTEGER_8_ARRAY address = nm_new_array<NM_INTEGER_8_ARRAY>({16});
  NM_INTEGER_32_ARRAY option = nm_array_of<NM_INTEGER_32_ARRAY>({1});
  errno = 0;
  EXPECT_EQ(S_SYS_SOCKET_STATIC::connect(pipe_fds[0], address, 16), -1);
  EXPECT_EQ(errno, ENOTSOCK);
  errno = 0;
  EXPECT_EQ(S_SYS_SOCKET_STATIC::setsockopt(pipe_fds[0], SOL_SOCKET, SO_KEEPALIVE, option, 4), -1);
  EXPECT_EQ(errno, ENOTSOCK);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  int fd = S_SYS_SOCKET_STATIC::c_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(S_SYS_SOCKET_STATIC::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, option, 4), 0);
  NM_INTEGER_32_ARRAY read_back = nm_array_of<NM_INTEGER_32_ARRAY>({0});
  socklen_t length = 4;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, read_back.c_pointer, &length), 0);
  EXPECT_EQ(read_back.item_at(0), 1);
  EXPECT_EQ(S_UNISTD_STATIC::c_close(fd), 0);
}

TEST(NetdbWrappers, GaiStrerrorIsTheLibrarysText) {
  NM_INTEGER_8_POINTER text = S_NETDB_STATIC::gai_strerror(EAI_NONAME);
  EXPECT_EQ(text.byte_count, UNKNOWN);
  EXPECT_EQ(text.c_pointer, ::gai_strerror(EAI_NONAME));
}

}  // namespace
