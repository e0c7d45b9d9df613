#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "memory/nm_memory.h"

namespace {

constexpr int32_t UNKNOWN = NM_POINTER_BASE::UNKNOWN_EXTENT;

// An unknown extent still divides like a real one: 2147483647 divided by 1, 4, 2, 8 and 12 gives
// the counts below, rounded down, so 178956970 for the 12-byte real.
TEST(Pointer, NullPointerHasUnknownExtentAndCountByElementSize) {
  auto p8 = nm_from_pointer<NM_INTEGER_8_POINTER>(nullptr);
  auto p32 = nm_from_pointer<NM_INTEGER_32_POINTER>(nullptr);
  EXPECT_TRUE(p8.is_null());
  EXPECT_EQ(p8.byte_count, UNKNOWN);
  EXPECT_EQ(p8.count(), 2147483647);
  EXPECT_EQ(p32.count(), 536870911);
  EXPECT_EQ(nm_null<NM_INTEGER_16_POINTER>().count(), 1073741823);
  EXPECT_EQ(nm_null<NM_REAL_64_POINTER>().count(), 268435455);
  EXPECT_EQ(nm_null<NM_REAL_96_POINTER>().count(), 178956970);
  EXPECT_TRUE(nm_null<NM_VOID_POINTER>().is_null());
}

TEST(Pointer, ElementSizesFollowTheElementTable) {
  EXPECT_EQ(NM_INTEGER_8_POINTER().element_size(), 1);
  EXPECT_EQ(NM_NATURAL_8_POINTER().element_size(), 1);
  EXPECT_EQ(NM_INTEGER_16_POINTER().element_size(), 2);
  EXPECT_EQ(NM_NATURAL_16_POINTER().element_size(), 2);
  EXPECT_EQ(NM_INTEGER_32_POINTER().element_size(), 4);
  EXPECT_EQ(NM_NATURAL_32_POINTER().element_size(), 4);
  EXPECT_EQ(NM_INTEGER_64_POINTER().element_size(), 8);
  EXPECT_EQ(NM_NATURAL_64_POINTER().element_size(), 8);
  EXPECT_EQ(NM_REAL_32_POINTER().element_size(), 4);
  EXPECT_EQ(NM_REAL_64_POINTER().element_size(), 8);
  EXPECT_EQ(NM_REAL_96_POINTER().element_size(), 12);
  EXPECT_EQ(NM_BOOLEAN_POINTER().element_size(), 1);
  EXPECT_EQ(NM_VOID_POINTER().element_size(), 1);
  EXPECT_EQ(NM_VA_LIST_POINTER().element_size(), 4);
  EXPECT_EQ(NM_ROUTINE_POINTER().element_size(), 4);
}

TEST(Pointer, PlusAndMinusFollowTheExtentRule) {
  int32_t block[8] = {};
  auto p = nm_from_pointer_and_count<NM_INTEGER_32_POINTER>(block, 4);
  EXPECT_EQ(p.byte_count, 16);
  EXPECT_EQ(p.count(), 4);

  NM_INTEGER_32_POINTER one = p.plus(1);
  EXPECT_EQ(one.c_pointer, &block[1]);
  EXPECT_EQ(one.byte_count, 12);

  NM_INTEGER_32_POINTER past = p.plus(5);  // beyond the extent: negative, unchecked
  EXPECT_EQ(past.byte_count, -4);
  EXPECT_EQ(past.count(), -1);

  NM_INTEGER_32_POINTER back = one.plus(2).minus(2);
  EXPECT_EQ(back.c_pointer, one.c_pointer);
  NM_INTEGER_32_POINTER before =
      nm_from_pointer_and_count<NM_INTEGER_32_POINTER>(&block[4], 4).minus(2);
  EXPECT_EQ(before.c_pointer, &block[2]);
  EXPECT_EQ(before.byte_count, 24);

  auto unknown = nm_from_pointer<NM_INTEGER_32_POINTER>(block);
  EXPECT_EQ(unknown.plus(3).byte_count, UNKNOWN);
  EXPECT_EQ(unknown.minus(3).byte_count, UNKNOWN);
}

TEST(Pointer, PlusOnAnArrayYieldsAPointerOfTheRow) {
  auto array = nm_new_array<NM_INTEGER_8_ARRAY>({10});
  auto p = array.plus(3);
  static_assert(std::is_same_v<decltype(p), NM_INTEGER_8_POINTER>);
  EXPECT_EQ(p.c_pointer, nm_offset(array.c_pointer, 3));
  EXPECT_EQ(p.byte_count, 7);
  EXPECT_FALSE(p.is_array());
}

TEST(Pointer, CastKeepsTheExtentInBytes) {
  char bytes[10] = {};
  auto p8 = nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(bytes, 10);
  auto p32 = nm_cast<NM_INTEGER_32_POINTER>(p8);
  EXPECT_EQ(p32.byte_count, 10);
  // 10 / 4 rounds down: the two bytes left over stay in byte_count but make no element.
  EXPECT_EQ(p32.count(), 2);
  EXPECT_EQ(p32.c_pointer, bytes);

  auto unknown = nm_cast<NM_INTEGER_32_POINTER>(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes));
  EXPECT_EQ(unknown.byte_count, UNKNOWN);

  auto array = nm_new_array<NM_INTEGER_8_ARRAY>({5});
  auto v = nm_cast<NM_VOID_POINTER>(array);
  EXPECT_EQ(v.byte_count, 5);
  EXPECT_EQ(v.c_pointer, array.c_pointer);
}

TEST(Pointer, CastOfNullObjectRaisesVoidTarget) {
  NM_VOID_POINTER v;
  // EXPECT_THROW tests only the type, so checking the message takes a try block; FAIL reports the
  // case of no exception.
  try {
    v.make_from_other(nullptr);
    FAIL() << "no exception";
  } catch (const NM_EXCEPTION& e) {
    EXPECT_EQ(e.message(), "Feature call on void target.");
  }
  EXPECT_THROW(v.is_same_memory(nullptr), NM_VOID_TARGET);
  EXPECT_THROW(v.difference(nullptr), NM_VOID_TARGET);
  // Equality takes a null object as unequal, where the calls above raise.
  EXPECT_FALSE(v.is_equal(nullptr));
}

TEST(Pointer, DifferenceCountsInThisObjectsElements) {
  // Left unset: difference works on addresses and never reads the bytes.
  char bytes[16];
  auto p32 = nm_from_pointer<NM_INTEGER_32_POINTER>(bytes);
  auto q32 = nm_from_pointer<NM_INTEGER_32_POINTER>(bytes + 12);
  EXPECT_EQ(q32.difference(p32), 3);
  EXPECT_EQ(p32.difference(q32), -3);
  auto q8 = nm_from_pointer<NM_INTEGER_8_POINTER>(bytes + 12);
  // The same 12 bytes apart, now counted in the one-byte elements of the object called; the
  // argument's element type plays no part.
  EXPECT_EQ(q8.difference(p32), 12);
  EXPECT_EQ(q32.difference(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes + 1)), 2);  // 11 / 4
}

TEST(Pointer, ElementReadsUseTheRowsWidthAndSign) {
  // Read little-endian, the first four bytes make 0x80FFFEFF and bytes 4 to 11 make
  // 0x8000000000000001.
  uint8_t bytes[16] = {0xFF, 0xFE, 0xFF, 0x80, 1, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes).item_at(0), -1);
  EXPECT_EQ(nm_from_pointer<NM_NATURAL_8_POINTER>(bytes).item_at(0), 255);
  EXPECT_EQ(nm_from_pointer<NM_INTEGER_16_POINTER>(bytes + 1).item_at(0), -2);  // FE FF, unaligned
  EXPECT_EQ(nm_from_pointer<NM_NATURAL_16_POINTER>(bytes + 1).item_at(0), 0xFFFE);
  EXPECT_EQ(nm_from_pointer<NM_INTEGER_32_POINTER>(bytes + 4).item_at(0), 1);
  EXPECT_EQ(nm_from_pointer<NM_NATURAL_32_POINTER>(bytes).item_at(0), 0x80FFFEFFu);
  EXPECT_EQ(nm_from_pointer<NM_INTEGER_64_POINTER>(bytes + 4).item_at(0),
            static_cast<int64_t>(0x8000000000000001ull));
  EXPECT_EQ(nm_from_pointer<NM_INTEGER_8_POINTER>(bytes + 1).item_at(-1), -1);  // before c_pointer
}

TEST(Pointer, WritesRoundTripForEveryValueRow) {
  alignas(8) uint8_t block[48] = {};
  // block is aligned to 8, so p surely is not. The farthest write, an 8-byte element at index 2,
  // ends at block[24].
  void* p = block + 1;  // no alignment requirement
  auto check = [&](auto pointer, auto value) {
    pointer.put_at(value, 2);
    EXPECT_EQ(pointer.item_at(2), value);
    pointer.put(value);
    EXPECT_EQ(pointer.item(), value);
  };
  check(nm_from_pointer<NM_INTEGER_8_POINTER>(p), int8_t{-5});
  check(nm_from_pointer<NM_NATURAL_8_POINTER>(p), uint8_t{200});
  check(nm_from_pointer<NM_INTEGER_16_POINTER>(p), int16_t{-30000});
  check(nm_from_pointer<NM_NATURAL_16_POINTER>(p), uint16_t{60000});
  check(nm_from_pointer<NM_INTEGER_32_POINTER>(p), int32_t{-2000000000});
  check(nm_from_pointer<NM_NATURAL_32_POINTER>(p), uint32_t{4000000000u});
  check(nm_from_pointer<NM_INTEGER_64_POINTER>(p), int64_t{-9000000000000000000});
  check(nm_from_pointer<NM_NATURAL_64_POINTER>(p), uint64_t{18000000000000000000ull});
  check(nm_from_pointer<NM_REAL_32_POINTER>(p), 1.25f);
  check(nm_from_pointer<NM_REAL_64_POINTER>(p), -2.5e300);
  // A round trip would also pass with the bytes swapped both ways, so the lowest byte is looked at
  // directly.
  int32_t little = 0;
  nm_from_pointer<NM_INTEGER_32_POINTER>(&little).put(0x04030201);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&little)[0], 1);  // little-endian
}

TEST(Pointer, BooleanIsOneByteWrittenAsOneOrZero) {
  uint8_t byte = 0x7F;
  auto b = nm_from_pointer<NM_BOOLEAN_POINTER>(&byte);
  EXPECT_TRUE(b.item_at(0));  // any non-zero byte reads as true
  b.put_at(false, 0);
  EXPECT_EQ(byte, 0);
  b.put_at(true, 0);
  EXPECT_EQ(byte, 1);
  EXPECT_TRUE(b.item_at(0));
}

TEST(Pointer, VoidPointerCannotBeReadOrWritten) {
  char byte = 0;
  auto v = nm_from_pointer<NM_VOID_POINTER>(&byte);
  try {
    v.item();
    FAIL() << "no exception";
  } catch (const NM_EXCEPTION& e) {
    EXPECT_EQ(e.message(), "Assertion violated.");
  }
  EXPECT_THROW(v.put_at(NM_VOID_VALUE{}, 0), NM_CHECK_VIOLATION);
}

TEST(Pointer, SameMemoryComparesAddressesOnly) {
  char bytes[4];
  auto a = nm_from_pointer_and_count<NM_INTEGER_8_POINTER>(bytes, 4);
  auto b = nm_from_pointer<NM_INTEGER_32_POINTER>(bytes);
  EXPECT_TRUE(a.is_same_memory(b));
  EXPECT_TRUE(a.is_equal(b));  // value element types: no element-type test
  EXPECT_FALSE(a.is_same_memory(a.plus(1)));
}

TEST(Pointer, EqualityOfObjectElementPointersNeedsAConformingElementType) {
  char bytes[4];
  auto v = nm_from_pointer<NM_VOID_POINTER>(bytes);
  auto r = nm_from_pointer<NM_ROUTINE_POINTER>(bytes);
  auto i8 = nm_from_pointer<NM_INTEGER_8_POINTER>(bytes);
  // The test runs one way: the argument's element type must conform to that of the object called.
  EXPECT_TRUE(v.is_equal(i8));   // every element type conforms to the universal base type
  EXPECT_FALSE(r.is_equal(i8));  // INTEGER_8 does not conform to NM_ROUTINE
  EXPECT_TRUE(r.is_equal(nm_from_pointer<NM_ROUTINE_ARRAY>(bytes)));
  EXPECT_TRUE(r.is_same_memory(i8));
}

TEST(Pointer, ClassLevelAccessIgnoresTheObject) {
  uint8_t block[8] = {};
  // The 4 is an offset in bytes, not an element index: index 4 would lie at byte 16, outside the
  // block. The 8-bit read finds 77 there because the low byte comes first.
  NM_INTEGER_32_POINTER::c_write(block, 4, 77);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(block, 4), 77);
  EXPECT_EQ(NM_NATURAL_8_POINTER::c_read(block, 4), 77);
}

TEST(Pointer, RoutineAndVaListRows) {
  // Made-up addresses: they are copied and compared, never called or followed.
  void* slots[2] = {reinterpret_cast<void*>(0x1234), nullptr};
  auto routines = nm_from_pointer<NM_ROUTINE_POINTER>(slots);
  NM_ROUTINE first = routines.item_at(0);
  EXPECT_EQ(first.c_pointer, slots[0]);
  routines.put_at(first, 1);
  EXPECT_EQ(slots[1], slots[0]);
  EXPECT_EQ(routines.plus(1).c_pointer, &slots[1]);

  // The routine itself refuses element operations; the pointer to routines above allows them.
  EXPECT_THROW(first.element_size(), NM_CHECK_VIOLATION);
  EXPECT_THROW(first.item_at(0), NM_CHECK_VIOLATION);
  EXPECT_THROW(first.plus(1), NM_CHECK_VIOLATION);

  void* va_slots[2] = {reinterpret_cast<void*>(0x5678), nullptr};
  auto lists = nm_from_pointer<NM_VA_LIST_POINTER>(va_slots);
  NM_VA_LIST list = lists.item_at(0);
  // The list keeps both the slot's own address and the address stored in it. put_at below stores
  // the second, so slot 1 gets the value and not a reference to slot 0.
  EXPECT_EQ(list.indirect_c_pointer, &va_slots[0]);
  EXPECT_EQ(list.direct_c_pointer, va_slots[0]);
  lists.put_at(list, 1);
  EXPECT_EQ(va_slots[1], va_slots[0]);
}

}  // namespace
