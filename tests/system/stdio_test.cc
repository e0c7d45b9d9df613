// The formatted-output wrappers and the C library routine cells: printf and sprintf through
// libffi, malloc, realloc and free as routine objects behind registered C-callable closures.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "memory/nm_array.h"
#include "memory/nm_class_pointer.h"
#include "memory/nm_routine.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"
#include "memory/nm_utilities.h"
#include "memory/nm_va_list.h"
#include "system/s_stdio_static.h"
#include "system/s_stdlib_static.h"
#include "system/sd_io_file.h"
#include "tests/support/captured_output.h"

namespace {

NM_INTEGER_8_ARRAY text(const char* s) { return NM_UTILITIES::new_c_string(s); }

TEST(PrintfRoutine, IsTheCPrintfWithoutRoutineObject) {
  NM_ROUTINE& printf_routine = S_STDIO_STATIC::printf_routine()->value();
  // Comparing addresses shows that both calls reach the same stored routine, not two equal ones.
  EXPECT_EQ(&printf_routine, &S_STDIO_STATIC::printf_routine()->value());
  EXPECT_EQ(printf_routine.c_pointer, reinterpret_cast<void*>(&::printf));
  EXPECT_EQ(printf_routine.routine, nullptr);

  NM_INTEGER_8_ARRAY format = text("<%s|%d>\n");
  NM_INTEGER_8_ARRAY value = text("brindle");
  int32_t written = 0;
  std::string output = captured_output([&] {
                         written =
                             printf_routine.integer_32_call(nm_tuple(format, value, int32_t{-7}));
                       }).out;
  EXPECT_EQ(output, "<brindle|-7>\n");
  // Twelve visible characters and the newline.
  EXPECT_EQ(written, 13);
}

// The sprintf wrapper and the sprintf cell end in the same C sprintf.
TEST(Sprintf, WrapperAndRoutineCellFormatIntoTheBuffer) {
  NM_INTEGER_8_ARRAY format = text("%s:%d");
  NM_INTEGER_8_ARRAY host = text("localhost");
  NM_INTEGER_8_ARRAY buffer = nm_new_array<NM_INTEGER_8_ARRAY>({32});
  // 9 for the host, 1 for the colon and 5 for the port; the closing zero is not counted, though it
  // takes a 16th byte of the 32.
  EXPECT_EQ(S_STDIO_STATIC::sprintf(nm_tuple(buffer, format, host, int32_t{27017})), 15);
  EXPECT_EQ(NM_UTILITIES::string_from_c_pointer(buffer), "localhost:27017");

  NM_ROUTINE& sprintf_routine = S_STDIO_STATIC::sprintf_routine()->value();
  EXPECT_EQ(sprintf_routine.c_pointer, S_STDIO_STATIC::sprintf_address());
  EXPECT_EQ(sprintf_routine.routine, nullptr);
  NM_INTEGER_8_ARRAY port_format = text("%d");
  // Writing starts at index 2, so "lo" stays, and "5" with its closing zero replaces the next two
  // characters. Reading the buffer from its start therefore stops after "lo5".
  sprintf_routine.procedure_call(nm_tuple(buffer.plus(2), port_format, int32_t{5}));
  EXPECT_EQ(NM_UTILITIES::string_from_c_pointer(buffer), "lo5");
}

// A C variadic function handing its own va_list on, as a list that came from C.
int32_t forward_from_c(const NM_POINTER_BASE* stream, const NM_POINTER_BASE* format, ...) {
  va_list ap;
  va_start(ap, format);
  NM_VA_LIST list;
  void* c_list;
  std::memcpy(&c_list, &ap, sizeof c_list);
  list.set_direct_c_pointer(c_list);
  // Has to run before va_end, after which ap may no longer be used.
  int32_t written = S_STDIO_STATIC::vfprintf(stream, format, list);
  va_end(ap);
  return written;
}

TEST(Vfprintf, WritesTheListOnTheStandardErrorStream) {
  // Needed only as an argument to make_from_arguments below. Its body returns 0, so the text and
  // the count of 28 checked later cannot come from it.
  auto error_printer =
      nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>([](const NM_TUPLE&) { return 0; });
  NM_INTEGER_8_ARRAY format = text("error: %s (%d)\n");
  NM_INTEGER_8_ARRAY message = text("malloc() failed");
  auto arguments = nm_tuple(format, message, int32_t{-5});
  NM_VA_LIST list;
  list.make_from_arguments(arguments, *error_printer);

  int32_t written = 0;
  std::string output = captured_output([&] {
                         written = S_STDIO_STATIC::vfprintf(NM_UTILITIES::c_stderr(), format, list);
                       }).err;
  EXPECT_EQ(output, "error: malloc() failed (-5)\n");
  EXPECT_EQ(written, 28);

  output = captured_output([&] {
             // "from C" and 3 travel as plain C variadic arguments, not in a tuple, so this covers
             // a list that make_from_arguments did not build.
             written = forward_from_c(&NM_UTILITIES::c_stderr(), &format, "from C", 3);
           }).err;
  EXPECT_EQ(output, "error: from C (3)\n");
  EXPECT_EQ(written, 18);

  // A null list has to raise NM_VOID_TARGET. The variable gives the null its pointer type for the
  // call.
  const NM_VA_LIST* none = nullptr;
  EXPECT_THROW(S_STDIO_STATIC::vfprintf(NM_UTILITIES::c_stderr(), format, none), NM_VOID_TARGET);
}

TEST(AllocationRoutines, AreKeptAndRunTheWrappersDirectly) {
  NM_ROUTINE& malloc_routine = S_STDLIB_STATIC::malloc_routine()->value();
  EXPECT_EQ(&malloc_routine, &S_STDLIB_STATIC::malloc_routine()->value());
  // The C address must stay the same from one call to the next, since C code may hold on to it.
  void* address = malloc_routine.c_pointer;
  EXPECT_EQ(S_STDLIB_STATIC::malloc_routine()->value().c_pointer, address);
  // Unlike the printf and sprintf cells, this one has a routine object. The check is an ASSERT
  // because the pointer is dereferenced below.
  ASSERT_NE(malloc_routine.routine, nullptr);

  // Through libffi the answer would be a C address of unknown extent; the wrapper's own object
  // carries the requested size, and is the one the routine object kept.
  NM_VOID_POINTER block = malloc_routine.pointer_call(nm_tuple(uint32_t{10}));
  ASSERT_FALSE(block.is_null());
  EXPECT_EQ(block.byte_count, 10);
  // dynamic_cast answers null if the kept result is of another type, hence the ASSERT before its
  // address is compared.
  auto* kept = dynamic_cast<NM_VOID_POINTER*>(malloc_routine.routine->result_object());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->c_pointer, block.c_pointer);

  // Fills all 10 bytes, so that index 9, checked after the realloc, shows the old contents were
  // carried over up to the last byte.
  std::memset(block.c_pointer, 'r', 10);
  NM_ROUTINE& realloc_routine = S_STDLIB_STATIC::realloc_routine()->value();
  NM_INTEGER_8_POINTER typed = nm_cast<NM_INTEGER_8_POINTER>(block);  // re-typed to the operand
  // Once this succeeds, block and typed may point at released memory; from here on only grown is
  // used and freed.
  NM_VOID_POINTER grown = realloc_routine.pointer_call(nm_tuple(typed, uint32_t{64}));
  ASSERT_FALSE(grown.is_null());
  EXPECT_EQ(grown.byte_count, 64);
  EXPECT_EQ(static_cast<char*>(grown.c_pointer)[9], 'r');

  S_STDLIB_STATIC::free_routine()->value().procedure_call(nm_tuple(grown));
}

TEST(AllocationRoutines, AreCCallableAndFoundAgainByAddress) {
  NM_ROUTINE& free_routine = S_STDLIB_STATIC::free_routine()->value();
  // Starts from the bare C address alone and must arrive at the same routine object that the free
  // cell holds.
  NM_ROUTINE found = nm_from_pointer<NM_ROUTINE>(free_routine.c_pointer);
  EXPECT_EQ(found.routine, free_routine.routine);
  EXPECT_NE(found.routine, nullptr);

  // C code calling the three addresses runs the wrappers.
  auto* c_malloc =
      reinterpret_cast<void* (*)(uint32_t)>(S_STDLIB_STATIC::malloc_routine()->value().c_pointer);
  auto* c_realloc = reinterpret_cast<void* (*)(void*, uint32_t)>(
      S_STDLIB_STATIC::realloc_routine()->value().c_pointer);
  // Taken from found, not from free_routine, so the calls below also exercise the address that the
  // lookup gave back.
  auto* c_free = reinterpret_cast<void (*)(void*)>(found.c_pointer);
  // Six bytes hold "hello" and its closing zero, which the memcpy copies too; EXPECT_STREQ relies
  // on that zero surviving the realloc.
  char* block = static_cast<char*>(c_malloc(6));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "hello", 6);
  block = static_cast<char*>(c_realloc(block, 4000));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "hello");
  c_free(block);
  // As with the C free, a null pointer must be accepted and do nothing, here through the closure
  // as well.
  c_free(nullptr);
}

}  // namespace
