// The library's hooks, the checked allocation and the fatal path.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "memory/nm_routine.h"
#include "memory/nm_tuple.h"
#include "tests/support/captured_output.h"

// A failed allocation must answer null here, also under AddressSanitizer, so that the fatal
// path of the library is what ends the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// What the standard error stream holds before the library's own line: nothing, except the
// note AddressSanitizer writes when it refuses an allocation.
#ifdef __SANITIZE_ADDRESS__
#define ALLOCATOR_NOTE \
  "(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?"
#else
#define ALLOCATOR_NOTE ""
#endif

TEST(Hooks, AllocateThroughTheMallocHook) {
  P_SRC_BSON_STATIC unit;
  const NM_VOID_POINTER block = unit.alloc_or_fail(128);
  EXPECT_FALSE(block.is_null());
  EXPECT_EQ(block.byte_count, 128);
  const NM_VOID_POINTER moved = unit.realloc_or_fail(block, 4096);
  EXPECT_FALSE(moved.is_null());
  EXPECT_EQ(moved.byte_count, 4096);
  unit.free_via_hook(moved);
  unit.free_via_hook(nm_null<NM_VOID_POINTER>());
}

TEST(Hooks, InitialValues) {
  EXPECT_EQ(P_SRC_BSON_STATIC::malloc_hook()->value().c_pointer,
            S_STDLIB_STATIC::malloc_routine()->value().c_pointer);
  EXPECT_EQ(P_SRC_BSON_STATIC::realloc_hook()->value().c_pointer,
            S_STDLIB_STATIC::realloc_routine()->value().c_pointer);
  EXPECT_EQ(P_SRC_BSON_STATIC::free_hook()->value().c_pointer,
            S_STDLIB_STATIC::free_routine()->value().c_pointer);
  EXPECT_EQ(P_SRC_BSON_STATIC::sprintf_hook()->value().c_pointer,
            S_STDIO_STATIC::sprintf_address());
  EXPECT_EQ(PD_BSON::printf_hook()->value().c_pointer, S_STDIO_STATIC::printf_address());
  EXPECT_EQ(P_SRC_BSON_STATIC::error_printer_hook()->value().routine,
            P_SRC_BSON_STATIC::error_printer_routine()->value().routine);
  EXPECT_NE(P_SRC_BSON_STATIC::error_printer_routine()->value().c_pointer, nullptr);
  EXPECT_TRUE(P_SRC_BSON_STATIC::error_handler_hook()->value().is_null());
  EXPECT_TRUE(P_SRC_BSON_STATIC::oid_increment_hook()->value().is_null());
  EXPECT_TRUE(P_SRC_BSON_STATIC::oid_fuzz_hook()->value().is_null());
  // Every later use answers the same object.
  EXPECT_EQ(&P_SRC_BSON_STATIC::malloc_hook()->value(), &P_SRC_BSON_STATIC::malloc_hook()->value());
  EXPECT_EQ(&P_SRC_BSON_STATIC::error_handler_hook()->value(),
            &P_SRC_BSON_STATIC::error_handler_hook()->value());
  EXPECT_EQ(&PD_BSON::initial_buffer_size()->item, &PD_BSON::initial_buffer_size()->item);
  EXPECT_EQ(PD_BSON::initial_buffer_size()->item, 128);
}

TEST(Hooks, ErrorPrinterWritesOnStandardError) {
  int32_t written = 0;
  EXPECT_EQ(captured_output([&] {
              written = P_SRC_BSON_STATIC().error_printer(nm_tuple(
                  NM_UTILITIES::c_string_literal("%s and %s\n"),
                  NM_UTILITIES::c_string_literal("this"), NM_UTILITIES::c_string_literal("that")));
            }).err,
            "this and that\n");
  EXPECT_EQ(written, 14);
  // Through the hook as the fatal path calls it.
  EXPECT_EQ(captured_output([] {
              P_SRC_BSON_STATIC::error_printer_hook()->value().procedure_call(nm_tuple(
                  NM_UTILITIES::c_string_literal("[%s]"), NM_UTILITIES::c_string_literal("x")));
            }).err,
            "[x]");
}

TEST(Hooks, QuietWhenNothingFails) {
  PD_BSON document = nm_new_struct<PD_BSON>();
  const CAPTURED_OUTPUT output = captured_output([&] {
    P_SRC_BSON_STATIC().fatal_unless_ok(1, NM_UTILITIES::c_string_literal("malloc() failed"));
    document.start_document();
    const std::string before(static_cast<const char*>(document.internal_c_pointer),
                             PD_BSON::C_SIZE);
    document.notify_error_handler();
    EXPECT_EQ(std::string(static_cast<const char*>(document.internal_c_pointer), PD_BSON::C_SIZE),
              before);
  });
  EXPECT_EQ(output.err, "");
  document.release_document();
}

TEST(HooksDeathTest, FatalPathExitsWith251) {
  EXPECT_EXIT(P_SRC_BSON_STATIC().fatal_unless_ok(
                  0, NM_UTILITIES::c_string_literal("query building fail!")),
              testing::ExitedWithCode(251), "^error: query building fail!\n$");
}

TEST(HooksDeathTest, FailedMallocThroughTheHook) {
  // A size of -1 asks the C library for 4294967295 bytes, which it cannot give.
  EXPECT_EXIT(P_SRC_BSON_STATIC().alloc_or_fail(-1), testing::ExitedWithCode(251),
              "^" ALLOCATOR_NOTE "error: malloc\\(\\) failed\n$");
}

TEST(HooksDeathTest, FailedGrowthThroughTheHook) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator may grant the 2 GiB growth";
#endif
  EXPECT_EXIT(
      {
        // With at most 1 GiB of address space the growth to 2 GiB cannot succeed.
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 1u << 30;
        setrlimit(RLIMIT_AS, &limit);
        PD_BSON document = nm_new_struct<PD_BSON>();
        document.start_document();
        // Room for 2000000000 more bytes: the buffer would grow to 2147483647 bytes.
        document.ensure_room(2000000000);
      },
      testing::ExitedWithCode(251), "^" ALLOCATOR_NOTE "error: realloc\\(\\) failed\n$");
}

}  // namespace
