// NM_VA_LIST: the va_list image of a variadic call's arguments, lists that come from C, the
// forwarding of a received list, kept failures, and the list pointer and array rows.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory/nm_memory.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"
#include "tests/memory/failure_message.h"

namespace {

// A variadic routine with one declared fixed argument (a format), for making lists over its
// argument tuples.
std::shared_ptr<NM_ROUTINE_OBJECT> formatter() {
  // The static holds the routine object for the whole run, so every call returns the same one and
  // the reference that list_over takes from the returned pointer stays valid after that temporary
  // pointer is gone.
  static auto object =
      nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>([](const NM_TUPLE&) { return 0; });
  return object;
}

// The list keeps the address of the tuple it is given (its args), so callers hold the tuple in a
// named local for as long as they ask the list for offsets or an image.
NM_VA_LIST list_over(const NM_TUPLE& arguments) {
  NM_VA_LIST list;
  list.make_from_arguments(arguments, *formatter());
  return list;
}

std::vector<unsigned char> bytes_at(const void* p, size_t n) {
  auto* start = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(start, start + n);
}

// Takes the object's bytes as they lie in memory, so expected images are built in the platform's
// own byte order.
template <class V>
std::vector<unsigned char> bytes_of(const V& v) {
  return bytes_at(&v, sizeof v);
}

NM_INTEGER_8_ARRAY format = NM_UTILITIES::new_c_string("%d");

// Tuple items count from 1 and item 1 is the fixed format, so the variadic part would begin at
// item 2, which is past the end here. The offsets still hold their closing entry, 0, while the
// image and the argument pointer are null.
TEST(VaList, NoVariadicArgumentsGiveAnEmptyImage) {
  auto arguments = nm_tuple(format);
  NM_VA_LIST list = list_over(arguments);
  EXPECT_EQ(list.va_start_index, 2);
  EXPECT_EQ(list.index, 2);
  EXPECT_EQ(list.byte_offset(), std::vector<int32_t>{0});
  EXPECT_EQ(list.va_list(), nullptr);
  EXPECT_EQ(list.argument_pointer(), nullptr);
}

// Each offset is the sum of the widths before it: 0, then 1 for the int8_t, 1 + 8 = 9 after the
// double, 9 + 4 = 13 after the pointer. Nothing is padded or widened to int as a C call would do,
// and the last entry is the size of the whole image.
TEST(VaList, ArgumentsLieBackToBackInTheirOwnWidths) {
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("x");
  auto arguments = nm_tuple(format, int8_t{-2}, 1.5, text);
  NM_VA_LIST list = list_over(arguments);
  EXPECT_EQ(list.byte_offset(), (std::vector<int32_t>{0, 1, 9, 13}));
  ASSERT_NE(list.va_list(), nullptr);
  EXPECT_EQ(list.argument_pointer(), list.va_list());

  // The string contributes its address, not its characters, so text.c_pointer is what the last
  // four bytes are compared with.
  std::vector<unsigned char> expected = bytes_of(int8_t{-2});
  for (auto v : {bytes_of(1.5), bytes_of(text.c_pointer)})
    expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(bytes_at(list.va_list(), 13), expected);
}

// With one variadic argument the last offset equals that argument's width. A float keeps its 4
// bytes instead of becoming a double, and both a routine and a pointer object take one 4-byte
// address.
TEST(VaList, ImageSizesByKind) {
  REAL_96 wide;
  struct CASE {
    // The size is computed inside a callable so that the tuple lives as long as the list that
    // reads it.
    std::function<int32_t()> size;
    int32_t expected;
  };
  NM_VOID_POINTER pointer;
  NM_ROUTINE routine = nm_from_pointer<NM_ROUTINE>(nullptr);
  for (const CASE& c : std::vector<CASE>{
           {[&] {
              auto a = nm_tuple(format, 1.0f);
              return list_over(a).byte_offset().back();
            },
            4},
           {[&] {
              auto a = nm_tuple(format, wide);
              return list_over(a).byte_offset().back();
            },
            12},
           {[&] {
              auto a = nm_tuple(format, int16_t{1});
              return list_over(a).byte_offset().back();
            },
            2},
           {[&] {
              auto a = nm_tuple(format, uint64_t{1});
              return list_over(a).byte_offset().back();
            },
            8},
           {[&] {
              auto a = nm_tuple(format, routine);
              return list_over(a).byte_offset().back();
            },
            4},
           {[&] {
              auto a = nm_tuple(format, pointer);
              return list_over(a).byte_offset().back();
            },
            4},
       }) {
    EXPECT_EQ(c.size(), c.expected);
  }
}

// The arguments chosen here already have the widths a C variadic call would pass, 4 + 4 + 8 bytes,
// so the packed image is laid out exactly as vsnprintf steps through it.
TEST(VaList, VfprintfFormatsTheImage) {
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("seven");
  auto arguments = nm_tuple(format, int32_t{7}, text, 2.25);
  NM_VA_LIST list = list_over(arguments);
  char buffer[64];
  va_list c_list;
  void* image = list.argument_pointer();
  // The image address is copied over the va_list object itself, which works where va_list is a
  // plain pointer to the arguments. The memcpy avoids a conversion that would depend on how the
  // platform declares the type.
  std::memcpy(&c_list, &image, sizeof c_list);
  std::vsnprintf(buffer, sizeof buffer, "%d %s %.2f", c_list);
  EXPECT_STREQ(buffer, "7 seven 2.25");
}

// When the first variadic argument is itself a list, the new list takes over that list's tuple and
// image instead of building one that contains a list. The 99 behind it therefore adds nothing to
// what is forwarded.
TEST(VaList, ReceivedListIsForwardedWithItsImage) {
  auto inner_arguments = nm_tuple(format, int32_t{5});
  NM_VA_LIST received = list_over(inner_arguments);
  // Asking for the image here creates it, so the forwarding below has an existing image to share.
  void* image = received.va_list();

  auto arguments = nm_tuple(format, received, int32_t{99});
  NM_VA_LIST forwarded = list_over(arguments);
  EXPECT_EQ(forwarded.args, &inner_arguments);
  EXPECT_EQ(forwarded.va_list(), image);
  EXPECT_EQ(forwarded.argument_pointer(), received.argument_pointer());

  // A copy made before the image exists makes its own.
  NM_VA_LIST fresh = list_over(inner_arguments);
  // Images are made on demand. This copy is taken while fresh has none, so each builds its own in
  // the comparison below; later_copy is taken after that and shares the image fresh now has.
  NM_VA_LIST copy = fresh;
  EXPECT_NE(copy.va_list(), fresh.va_list());
  NM_VA_LIST later_copy = fresh;
  EXPECT_EQ(later_copy.va_list(), fresh.va_list());
}

TEST(VaList, ListsFromC) {
  // A list from C has no argument tuple, only a pointer. It comes either directly or through the
  // address of a slot that holds it, and in the second case both the slot's address and its
  // content are kept.
  NM_VA_LIST unset;
  unset.set_direct_c_pointer(nullptr);
  EXPECT_EQ(unset.argument_pointer(), nullptr);

  // An arbitrary address that is compared but not read through.
  void* slot = reinterpret_cast<void*>(0x4321);
  NM_VA_LIST read;
  read.make_from_pointer(&slot);
  EXPECT_EQ(read.indirect_c_pointer, &slot);
  EXPECT_EQ(read.argument_pointer(), slot);
  // Offsets and images are computed from a tuple, so a list without one fails the check rather
  // than returning something empty.
  EXPECT_THROW(read.byte_offset(), NM_CHECK_VIOLATION);
  EXPECT_THROW(read.va_list(), NM_CHECK_VIOLATION);
}

// A slot is 4 bytes and receives the argument pointer alone. Reading slot 1 gives a new list with
// that pointer as its direct pointer and base + 1 * 4 as its indirect one; the tuple is not
// recovered, so args is null.
TEST(VaList, ArrayStoresArgumentPointerAndReadsSlots) {
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("x");
  auto arguments = nm_tuple(format, text);
  NM_VA_LIST list = list_over(arguments);
  NM_VA_LIST_ARRAY slots = nm_new_array<NM_VA_LIST_ARRAY>({3});
  slots.put_at(list, 1);
  NM_VA_LIST back = slots.item_at(1);
  EXPECT_EQ(back.direct_c_pointer, list.argument_pointer());
  EXPECT_EQ(back.indirect_c_pointer, static_cast<char*>(slots.c_pointer) + 4);
  EXPECT_EQ(back.args, nullptr);
  EXPECT_EQ(slots.element_size(), 4);
  EXPECT_EQ(slots.plus(1).count(), 2);
}

// A list stored in a C slot keeps its image while the slot holds it: vsnprintf reads it after
// every list object over it is gone, and a later store into the slot lets it go.
TEST(VaList, AStoredListStaysReadableAfterItsListsAreGone) {
  // Declared outside the inner block because the image holds just the address of these characters;
  // keeping the image alive does not keep the string alive.
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("kept");
  NM_VA_LIST_ARRAY slots = nm_new_array<NM_VA_LIST_ARRAY>({2});
  {
    // The tuple and the list both end with this block, which leaves the slot as the one holder of
    // the image.
    auto arguments = nm_tuple(format, int32_t{27017}, text);
    NM_VA_LIST list = list_over(arguments);
    slots.put_at(list, 1);
  }
  va_list stored;
  // Slot 1 begins 4 bytes into the array. Its content is read raw, as C would, without going
  // through a list object that might hold the image itself.
  std::memcpy(&stored, static_cast<char*>(slots.c_pointer) + 4, sizeof stored);
  char out[32];
  std::vsnprintf(out, sizeof out, "%d %s", stored);
  EXPECT_STREQ(out, "27017 kept");

  NM_VA_LIST from_c;
  from_c.set_direct_c_pointer(nullptr);
  slots.put_at(from_c, 1);  // the slot lets the image go
  EXPECT_EQ(slots.item_at(1).direct_c_pointer, nullptr);
}

// The C `slots[1] = slots[0]`: the list read from slot 0 shares its image, so slot 1 keeps
// the image alive after slot 0 is given another list.
TEST(VaList, AListCopiedFromSlotToSlotKeepsItsImageInBoth) {
  NM_INTEGER_8_ARRAY text = NM_UTILITIES::new_c_string("copied");
  NM_VA_LIST_ARRAY slots = nm_new_array<NM_VA_LIST_ARRAY>({2});
  {
    auto arguments = nm_tuple(format, int32_t{42}, text);
    // The list is a temporary that is gone after this statement, so from here on slot 0 holds the
    // image.
    slots.put_at(list_over(arguments), 0);
  }
  slots.put_at(slots.item_at(0), 1);
  // The old and the new content are the same image here, so a store that released the old one
  // before holding the new one would lose it.
  slots.put_at(slots.item_at(1), 1);  // the slot's own list stored into it again
  NM_VA_LIST from_c;
  from_c.set_direct_c_pointer(nullptr);
  slots.put_at(from_c, 0);  // slot 0 lets its image go
  va_list stored;
  std::memcpy(&stored, static_cast<char*>(slots.c_pointer) + 4, sizeof stored);
  char out[32];
  std::vsnprintf(out, sizeof out, "%d %s", stored);
  EXPECT_STREQ(out, "42 copied");
}

// Unsupported argument kinds surface when offsets or image are first asked for, not when the list
// is made, and asking again raises the same message instead of returning a half-built result.
TEST(VaList, FailuresAreKeptAndRaisedAgain) {
  NM_VOID_POINTER* none = nullptr;
  NM_VA_LIST nested;
  struct CASE {
    std::function<void()> make;
    const char* message;
  };
  auto boolean = nm_tuple(format, true);
  auto character = nm_tuple(format, 'c');
  // A raw void* is refused, although an NM_VOID_POINTER object is accepted as a 4-byte address.
  auto raw = nm_tuple(format, static_cast<void*>(nullptr));
  auto null_object = nm_tuple(format, none);
  // The nested list stands after an int, so it is not the forwarding case, which needs the list as
  // the first variadic argument.
  auto list_object = nm_tuple(format, int32_t{1}, nested);
  for (auto* arguments : std::vector<const NM_TUPLE*>{&boolean, &character, &raw}) {
    NM_VA_LIST list = list_over(*arguments);
    EXPECT_EQ(message_of([&] { list.byte_offset(); }), "Unmatched inspect value.");
    EXPECT_EQ(message_of([&] { list.argument_pointer(); }), "Unmatched inspect value.");
  }
  for (auto* arguments : std::vector<const NM_TUPLE*>{&null_object, &list_object}) {
    NM_VA_LIST list = list_over(*arguments);
    EXPECT_EQ(message_of([&] { list.va_list(); }), "NM_VA_LIST.byte_offset");
    EXPECT_EQ(message_of([&] { list.va_list(); }), "NM_VA_LIST.byte_offset");
    EXPECT_EQ(message_of([&] { list.byte_offset(); }), "NM_VA_LIST.byte_offset");
  }
}

TEST(VaList, ImageFailsWhenAnItemChangedAfterTheOffsets) {
  // The second item is declared as any type, which lets the test replace a pointer with a list in
  // the same tuple.
  const NM_TYPE* items[] = {&NM_INTEGER_8_POINTER::static_type(), &nm_any_type()};
  std::unique_ptr<NM_TUPLE> arguments = NM_TUPLE::make(NM_TUPLE_TYPE::of(items));
  NM_VOID_POINTER pointer;
  NM_VA_LIST other;
  arguments->put_reference(&pointer, 2);
  NM_VA_LIST list = list_over(*arguments);
  // This call fixes the offsets while item 2 is still a pointer. The later failure therefore comes
  // from writing the image and carries the va_list message, not the byte_offset one.
  EXPECT_EQ(list.byte_offset(), (std::vector<int32_t>{0, 4}));
  arguments->put_reference(&other, 2);
  EXPECT_EQ(message_of([&] { list.va_list(); }), "NM_VA_LIST.va_list");
  EXPECT_EQ(message_of([&] { list.argument_pointer(); }), "NM_VA_LIST.va_list");
}

}  // namespace
