// The standard error stream as a structure pointer (NM_UTILITIES::c_stderr), and the check that
// the layouts of the system structure classes are those of the i386 Linux C library, against
// its own headers: the network layer hands these records to the real getaddrinfo and setsockopt.
#include "system/sd_io_file.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdio>
#include <memory>

#include "memory/nm_class_pointer.h"
#include "memory/nm_static.h"
#include "memory/nm_utilities.h"
#include "system/sd_addrinfo.h"
#include "system/sd_io_marker.h"
#include "system/sd_sockaddr.h"
#include "system/sd_timeval.h"

static_assert(SD_IO_FILE::C_SIZE == sizeof(FILE) && SD_IO_FILE::C_ALIGNMENT == alignof(FILE));
static_assert(SD_IO_FILE::SHORTBUF_OFFSET == offsetof(FILE, _shortbuf));
static_assert(SD_IO_FILE::UNUSED2_OFFSET == offsetof(FILE, _unused2));
// sizeof does not evaluate its operand, so the member can be named without a FILE object. 108 + 40
// = 148: this array runs to the end of the record.
static_assert(SD_IO_FILE::UNUSED2_COUNT == sizeof(FILE::_unused2));

static_assert(SD_SOCKADDR::C_SIZE == sizeof(sockaddr) &&
              SD_SOCKADDR::C_ALIGNMENT == alignof(sockaddr));
static_assert(SD_SOCKADDR::SA_DATA_OFFSET == offsetof(sockaddr, sa_data));
// 2 + 14 = 16, so the address data fills the rest of the record with no tail padding.
static_assert(SD_SOCKADDR::SA_DATA_COUNT == sizeof(sockaddr::sa_data));

static_assert(SD_ADDRINFO::C_SIZE == sizeof(addrinfo) &&
              SD_ADDRINFO::C_ALIGNMENT == alignof(addrinfo));
static_assert(SD_ADDRINFO::AI_FLAGS_OFFSET == offsetof(addrinfo, ai_flags));
static_assert(SD_ADDRINFO::AI_FAMILY_OFFSET == offsetof(addrinfo, ai_family));
static_assert(SD_ADDRINFO::AI_SOCKTYPE_OFFSET == offsetof(addrinfo, ai_socktype));
static_assert(SD_ADDRINFO::AI_PROTOCOL_OFFSET == offsetof(addrinfo, ai_protocol));
static_assert(SD_ADDRINFO::AI_ADDRLEN_OFFSET == offsetof(addrinfo, ai_addrlen));
// ai_addr and ai_canonname are both 4-byte pointers: swapping them would leave the size at 32, so
// only the offset checks can catch it.
static_assert(SD_ADDRINFO::AI_ADDR_OFFSET == offsetof(addrinfo, ai_addr));
static_assert(SD_ADDRINFO::AI_CANONNAME_OFFSET == offsetof(addrinfo, ai_canonname));
static_assert(SD_ADDRINFO::AI_NEXT_OFFSET == offsetof(addrinfo, ai_next));

static_assert(SD_TIMEVAL::C_SIZE == sizeof(timeval) && SD_TIMEVAL::C_ALIGNMENT == alignof(timeval));
static_assert(SD_TIMEVAL::TV_SEC_OFFSET == offsetof(timeval, tv_sec));
static_assert(SD_TIMEVAL::TV_USEC_OFFSET == offsetof(timeval, tv_usec));
// A build with a 64-bit time_t has a wider tv_sec and stops here, before setsockopt could be
// handed a record of another shape.
static_assert(sizeof(timeval::tv_sec) == 4 && sizeof(timeval::tv_usec) == 4);

const NM_CLASS_POINTER<SD_IO_FILE>& NM_UTILITIES::c_stderr() {
  static constinit NM_ONCE<NM_CLASS_POINTER<SD_IO_FILE>> stream;
  return *stream.get([] {
    // The unique_ptr frees the new object if make_from_pointer throws; release then gives up
    // ownership, so the object outlives this lambda and the returned reference stays valid. The
    // stream itself is only pointed at, as stderr belongs to the C library.
    auto pointer = std::make_unique<NM_CLASS_POINTER<SD_IO_FILE>>();
    pointer->make_from_pointer(stderr);
    return pointer.release();
  });
}
