// Field mirrors, over small structure classes whose descriptors list fields (every structure
// class of the system has an empty descriptor).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory/nm_class.h"
#include "memory/nm_memory.h"
#include "memory/nm_mirror.h"
#include "tests/memory/failure_message.h"

namespace {

// The defaults suit scalar fields. Pointer, array and structure fields also name their class by
// its type id in xo_type, and array fields give their element counts in dimensions.
NM_STRUCTURE_FIELD field(const char* name, int32_t code, int32_t offset, int32_t index,
                         int32_t xo_type = 0, std::vector<int32_t> dimensions = {}) {
  NM_STRUCTURE_FIELD f;
  f.name = name;
  f.nm_type = code;
  f.c_offset = offset;
  f.internal_index = index;
  f.xo_type = xo_type;
  f.dimensions = std::move(dimensions);
  return f;
}

// A structure class that mirrors the fields S::fields() lists.
template <class S>
class MIRRORED : public NM_CLASS {
 public:
  // Sized from the field list at construction, so a class whose list can change must have it set
  // before an object is made.
  NM_FIELD_MIRRORS mirrors{S::fields().size()};
  // Being a static of a template, this exists once per S: requests to SAMPLE do not count for
  // INNER.
  static inline int descriptor_requests = 0;

  static const NM_TYPE& static_type() {
    // The function-local static registers the class once, on first use, and gives the registry a
    // way to make a blank S.
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        S::NAME, NM_TYPE_STRUCTURE, nullptr, {&NM_CLASS::static_type()},
        [] { return std::unique_ptr<NM_ANY>(new S()); });
    return type;
  }
  const NM_TYPE& generating_type() const override { return static_type(); }
  int32_t c_struct_size() const override { return S::SIZE; }
  NM_STRUCTURE structure_descriptor() const override {
    ++descriptor_requests;
    return NM_STRUCTURE::make_struct(S::fields());
  }
  NM_FIELD_MIRRORS* field_mirrors() override { return &mirrors; }
};

// struct inner { int pad; int count; }
class INNER : public MIRRORED<INNER> {
 public:
  static constexpr const char* NAME = "TEST_MIRROR_INNER";
  static constexpr int32_t SIZE = 8;
  static std::vector<NM_STRUCTURE_FIELD> fields() {
    // The field lies past a 4-byte pad. An INNER laid over NESTED (68) therefore has count at byte
    // 72, and a mix-up of the two offsets shows.
    return {field("count", NM_FIELD_INTEGER_32, 4, 0)};
  }
  // Gives the mirror its kind, with value zero, before anything is read into it.
  INNER() { mirrors.at(0).emplace<int32_t>(); }
};

// One field of every kind, at these offsets.
enum : int32_t {
  // Offsets are packed by hand, with one gap byte before U16. F96 takes 12 bytes (44 to 56) and
  // ARGS and TEXT take 4 each, so the layout fits targets with 32-bit pointers and a 12-byte long
  // double.
  FLAG = 0,
  I8 = 1,
  I16 = 2,
  I32 = 4,
  I64 = 8,
  U8 = 16,
  U16 = 18,
  U32 = 20,
  U64 = 24,
  F32 = 32,
  F64 = 36,
  F96 = 44,
  ARGS = 56,
  TEXT = 60,
  NAME_FIELD = 64,
  NESTED = 68,
  // NESTED plus the 8 bytes of INNER: 68 + 8 = 76.
  SAMPLE_SIZE = 76
};

class SAMPLE : public MIRRORED<SAMPLE> {
 public:
  static constexpr const char* NAME = "TEST_MIRROR_SAMPLE";
  static constexpr int32_t SIZE = SAMPLE_SIZE;
  // The list position of each entry equals its internal_index, which field_at relies on. Keep the
  // two in step when adding a field, and extend the constructor as well.
  static std::vector<NM_STRUCTURE_FIELD> fields() {
    return {
        field("flag", NM_FIELD_BOOLEAN, FLAG, 0),
        field("i8", NM_FIELD_INTEGER_8, I8, 1),
        field("i16", NM_FIELD_INTEGER_16, I16, 2),
        field("i32", NM_FIELD_INTEGER_32, I32, 3),
        field("i64", NM_FIELD_INTEGER_64, I64, 4),
        field("u8", NM_FIELD_NATURAL_8, U8, 5),
        field("u16", NM_FIELD_NATURAL_16, U16, 6),
        field("u32", NM_FIELD_NATURAL_32, U32, 7),
        field("u64", NM_FIELD_NATURAL_64, U64, 8),
        field("f32", NM_FIELD_REAL_32, F32, 9),
        field("f64", NM_FIELD_REAL_64, F64, 10),
        field("f96", NM_FIELD_REAL_96, F96, 11),
        field("args", NM_FIELD_VA_LIST, ARGS, 12),
        field("text", NM_FIELD_POINTER, TEXT, 13, NM_INTEGER_8_POINTER::static_type().id),
        field("name", NM_FIELD_ARRAY, NAME_FIELD, 14, NM_INTEGER_8_ARRAY::static_type().id, {4}),
        field("nested", NM_FIELD_STRUCTURE, NESTED, 15, INNER::static_type().id),
    };
  }
  // Mirrors 0 to 11 get their scalar kinds here. Mirrors 12 to 15 hold objects and start without
  // one: reading the fields creates them, or a test puts them in.
  SAMPLE() {
    mirrors.at(0).emplace<bool>();
    mirrors.at(1).emplace<int8_t>();
    mirrors.at(2).emplace<int16_t>();
    mirrors.at(3).emplace<int32_t>();
    mirrors.at(4).emplace<int64_t>();
    mirrors.at(5).emplace<uint8_t>();
    mirrors.at(6).emplace<uint16_t>();
    mirrors.at(7).emplace<uint32_t>();
    mirrors.at(8).emplace<uint64_t>();
    mirrors.at(9).emplace<float>();
    mirrors.at(10).emplace<double>();
    mirrors.at(11).emplace<REAL_96>();
  }
  // The list is built once and shared, so a test that wants a changed entry works on a copy. The
  // index is not checked and must be 0 to 15.
  const NM_STRUCTURE_FIELD& field_at(int32_t index) const {
    static const std::vector<NM_STRUCTURE_FIELD> list = fields();
    return list[static_cast<size_t>(index)];
  }
};

// A class that mirrors nothing: like every structure class of the system.
class PLAIN : public NM_CLASS {
 public:
  static inline int descriptor_requests = 0;
  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        "TEST_MIRROR_PLAIN", NM_TYPE_STRUCTURE, nullptr, {&NM_CLASS::static_type()},
        [] { return std::unique_ptr<NM_ANY>(new PLAIN()); });
    return type;
  }
  const NM_TYPE& generating_type() const override { return static_type(); }
  int32_t c_struct_size() const override { return 17; }
  // Lists a field although the class has no mirrors, and counts the request, so a test can show
  // that nobody asks for it.
  NM_STRUCTURE structure_descriptor() const override {
    ++descriptor_requests;
    return NM_STRUCTURE::make_struct({field("ignored", 0, 0, 0)});
  }
};

// A class with mirrors and an empty descriptor.
class EMPTY : public MIRRORED<EMPTY> {
 public:
  static constexpr const char* NAME = "TEST_MIRROR_EMPTY";
  static constexpr int32_t SIZE = 4;
  static std::vector<NM_STRUCTURE_FIELD> fields() { return {}; }
};

// A class whose one field the test chooses.
class ONE_FIELD : public MIRRORED<ONE_FIELD> {
 public:
  static constexpr const char* NAME = "TEST_MIRROR_ONE_FIELD";
  static constexpr int32_t SIZE = SAMPLE_SIZE;
  // Serves both as the descriptor and as the size of mirrors. It is static and keeps its value
  // from one object to the next, so assign it before constructing.
  static inline std::vector<NM_STRUCTURE_FIELD> current;
  static std::vector<NM_STRUCTURE_FIELD> fields() { return current; }
};

// Copies bytes instead of storing through a cast pointer, since a field may be misaligned for its
// type: F64 sits at 36, which is no multiple of 8. Callers name T because it decides how many
// bytes are written.
template <class T>
void put(void* block, int32_t offset, T value) {
  std::memcpy(static_cast<char*>(block) + offset, &value, sizeof value);
}
template <class T>
T get(const void* block, int32_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(block) + offset, sizeof value);
  return value;
}

// Copies the raw image without conversion, so long double must be at least REAL_96::SIZE bytes
// long.
REAL_96 real_96_of(long double value) {
  REAL_96 real;
  std::memcpy(real.value_address(), &value, REAL_96::SIZE);
  return real;
}

// Googletest builds a new fixture object for each test, so the block starts zeroed and changes
// made by one test do not reach another.
class Mirror : public testing::Test {
 protected:
  // Objects made over this block borrow it. It belongs to the fixture and so outlives the locals
  // of a test body.
  alignas(8) unsigned char block_[SAMPLE_SIZE] = {};
  // Just its address matters: it stands in for the place a va_list points to.
  int target_ = 0;
  char text_[4] = "txt";

  // A block holding a distinct value in every field.
  void fill_block() {
    // 7 rather than 1, to show that a nonzero byte reads as true.
    put<uint8_t>(block_, FLAG, 7);
    put<int8_t>(block_, I8, -5);
    put<int16_t>(block_, I16, -300);
    put<int32_t>(block_, I32, 123456);
    put<int64_t>(block_, I64, -1234567890123LL);
    // The unsigned values exceed the signed maximum of their size (200 over 127, 60000 over
    // 32767), so a read with the wrong signedness would show.
    put<uint8_t>(block_, U8, 200);
    put<uint16_t>(block_, U16, 60000);
    put<uint32_t>(block_, U32, 4000000000u);
    put<uint64_t>(block_, U64, 18000000000000000000ull);
    put<float>(block_, F32, 1.5f);
    put<double>(block_, F64, -2.25);
    put<long double>(block_, F96, 3.5L);
    put<void*>(block_, ARGS, &target_);
    put<void*>(block_, TEXT, text_);
    // Four bytes: the three letters and the terminator fill the field exactly.
    std::memcpy(block_ + NAME_FIELD, "abc", 4);
    // Byte 72, the count of the INNER that lies at 68.
    put<int32_t>(block_, NESTED + 4, 77);
  }
};

TEST_F(Mirror, MakeFromPointerReadsScalarsAndLaysObjectsOverTheBlock) {
  fill_block();
  SAMPLE s;
  // This one call sets the address and reads the fields, with no separate read_fields_from_c.
  s.make_from_pointer(block_);
  EXPECT_EQ(s.internal_c_pointer, block_);
  EXPECT_FALSE(s.is_allocated_memory);
  NM_FIELD_MIRRORS& m = s.mirrors;
  EXPECT_EQ(std::get<bool>(m.at(0)), true);
  EXPECT_EQ(std::get<int8_t>(m.at(1)), -5);
  EXPECT_EQ(std::get<int16_t>(m.at(2)), -300);
  EXPECT_EQ(std::get<int32_t>(m.at(3)), 123456);
  EXPECT_EQ(std::get<int64_t>(m.at(4)), -1234567890123LL);
  EXPECT_EQ(std::get<uint8_t>(m.at(5)), 200);
  EXPECT_EQ(std::get<uint16_t>(m.at(6)), 60000);
  EXPECT_EQ(std::get<uint32_t>(m.at(7)), 4000000000u);
  EXPECT_EQ(std::get<uint64_t>(m.at(8)), 18000000000000000000ull);
  EXPECT_EQ(std::get<float>(m.at(9)), 1.5f);
  EXPECT_EQ(std::get<double>(m.at(10)), -2.25);
  EXPECT_TRUE(std::get<REAL_96>(m.at(11)) == real_96_of(3.5L));

  NM_VA_LIST* args = m.object_at<NM_VA_LIST>(12);
  ASSERT_NE(args, nullptr);
  // The object knows two addresses: the list pointer stored in the field, and the place of the
  // field itself.
  EXPECT_EQ(args->direct_c_pointer, &target_);
  EXPECT_EQ(args->indirect_c_pointer, block_ + ARGS);

  auto* text = m.object_at<NM_INTEGER_8_POINTER>(13);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->c_pointer, text_);
  // A bare address in the field tells nothing about how much lies behind it, so the extent is
  // unknown.
  EXPECT_EQ(text->byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);

  auto* name = m.object_at<NM_INTEGER_8_ARRAY>(14);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->c_pointer, block_ + NAME_FIELD);
  // The count comes from the dimensions {4} in the descriptor, not from the contents.
  EXPECT_EQ(name->total_count, 4);
  EXPECT_FALSE(name->is_allocated_memory);
  EXPECT_EQ(name->item_at(1), 'b');

  INNER* nested = m.object_at<INNER>(15);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->internal_c_pointer, block_ + NESTED);
  EXPECT_FALSE(nested->is_allocated_memory);
  EXPECT_EQ(std::get<int32_t>(nested->mirrors.at(0)), 0);  // its own mirrors are not read yet

  // Scalar mirrors are copies, refreshed only by reading again; reading all reaches the nested.
  put<int32_t>(block_, I32, -1);
  EXPECT_EQ(std::get<int32_t>(m.at(3)), 123456);
  s.read_fields_from_c();
  EXPECT_EQ(std::get<int32_t>(m.at(3)), -1);
  EXPECT_EQ(std::get<int32_t>(nested->mirrors.at(0)), 77);
  EXPECT_EQ(m.object_at<INNER>(15), nested);  // structure mirrors are read in place
}

TEST_F(Mirror, EnsureCMemoryWritesEveryMirrorIntoTheNewBlockAndRebindsObjects) {
  SAMPLE s;
  NM_FIELD_MIRRORS& m = s.mirrors;
  m.at(0) = true;
  // The type of the assigned value picks the kind of the mirror, so the narrow types are spelled
  // out: a plain -5 would be an int.
  m.at(1) = int8_t{-5};
  m.at(2) = int16_t{-300};
  m.at(3) = int32_t{123456};
  m.at(4) = int64_t{-1234567890123LL};
  m.at(5) = uint8_t{200};
  m.at(6) = uint16_t{60000};
  m.at(7) = uint32_t{4000000000u};
  m.at(8) = uint64_t{18000000000000000000ull};
  m.at(9) = 1.5f;
  m.at(10) = -2.25;
  m.at(11) = real_96_of(3.5L);
  auto args = std::make_unique<NM_VA_LIST>();
  args->set_direct_c_pointer(&target_);
  m.at(12) = std::move(args);
  // The address of text_ goes into the field, not its characters, so text_ must outlive the use of
  // the block.
  m.at(13) = std::make_unique<NM_INTEGER_8_POINTER>(nm_from_pointer<NM_INTEGER_8_POINTER>(text_));
  // One element fewer than the field holds, to show what becomes of the fourth byte.
  m.at(14) = std::make_unique<NM_INTEGER_8_ARRAY>(nm_array_of<NM_INTEGER_8_ARRAY>({'x', 'y', 'z'}));
  auto nested = std::make_unique<INNER>();
  // Set before the block is taken, because ensure_c_memory carries the 9 into it. Afterwards the
  // object would have a block already and the value would stay in the mirror.
  nested->mirrors.at(0) = int32_t{9};
  nested->ensure_c_memory();  // a block of its own, elsewhere
  m.at(15) = std::move(nested);

  SAMPLE::descriptor_requests = 0;
  s.ensure_c_memory();
  // One descriptor request serves all sixteen fields.
  EXPECT_EQ(SAMPLE::descriptor_requests, 1);
  ASSERT_NE(s.internal_c_pointer, nullptr);
  EXPECT_TRUE(s.is_allocated_memory);
  const void* b = s.internal_c_pointer;
  // A true mirror is stored as exactly 1.
  EXPECT_EQ(get<uint8_t>(b, FLAG), 1);
  EXPECT_EQ(get<int8_t>(b, I8), -5);
  EXPECT_EQ(get<int16_t>(b, I16), -300);
  EXPECT_EQ(get<int32_t>(b, I32), 123456);
  EXPECT_EQ(get<int64_t>(b, I64), -1234567890123LL);
  EXPECT_EQ(get<uint8_t>(b, U8), 200);
  EXPECT_EQ(get<uint16_t>(b, U16), 60000);
  EXPECT_EQ(get<uint32_t>(b, U32), 4000000000u);
  EXPECT_EQ(get<uint64_t>(b, U64), 18000000000000000000ull);
  EXPECT_EQ(get<float>(b, F32), 1.5f);
  EXPECT_EQ(get<double>(b, F64), -2.25);
  EXPECT_EQ(get<long double>(b, F96), 3.5L);
  EXPECT_EQ(get<void*>(b, ARGS), &target_);
  EXPECT_EQ(get<void*>(b, TEXT), text_);
  // The three elements are copied in, and the last byte keeps the zero of the fresh block.
  EXPECT_EQ(std::memcmp(static_cast<const char*>(b) + NAME_FIELD, "xyz\0", 4), 0);
  // The bytes of the separate INNER block were copied to 68, which brings its count, at offset 4,
  // to 72.
  EXPECT_EQ(get<int32_t>(b, NESTED + 4), 9);

  // The array and structure mirrors now lie over the block and own nothing; the former ones
  // were released with their blocks.
  auto* name = m.object_at<NM_INTEGER_8_ARRAY>(14);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->c_pointer, nm_offset(b, NAME_FIELD));
  // The array put in had 3 elements. Its replacement spans the whole field and takes its count of
  // 4 from the descriptor.
  EXPECT_EQ(name->total_count, 4);
  EXPECT_FALSE(name->is_allocated_memory);
  INNER* placed = m.object_at<INNER>(15);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->internal_c_pointer, nm_offset(b, NESTED));
  EXPECT_FALSE(placed->is_allocated_memory);

  // Once the object has a block, nothing is done and the descriptor is not asked for.
  s.ensure_c_memory();
  EXPECT_EQ(s.internal_c_pointer, b);
  EXPECT_TRUE(s.is_allocated_memory);
  EXPECT_EQ(SAMPLE::descriptor_requests, 1);
  // A borrowed block counts as having one: ensure_c_memory neither replaces it nor takes
  // ownership.
  SAMPLE borrowed;
  borrowed.make_from_pointer(block_);
  SAMPLE::descriptor_requests = 0;
  borrowed.ensure_c_memory();
  EXPECT_EQ(borrowed.internal_c_pointer, block_);
  EXPECT_FALSE(borrowed.is_allocated_memory);
  EXPECT_EQ(SAMPLE::descriptor_requests, 0);
}

TEST_F(Mirror, WriteFieldToCStoresOneMirror) {
  fill_block();
  SAMPLE s;
  s.make_from_pointer(block_);
  // Assigning to a mirror changes the C++ side alone; the block follows when the field is written.
  s.mirrors.at(3) = int32_t{99};
  s.write_field_to_c(s.field_at(3));
  EXPECT_EQ(get<int32_t>(block_, I32), 99);
  // The neighbouring field shows that a single field was stored.
  EXPECT_EQ(get<int16_t>(block_, I16), -300);

  // A structure mirror over the field itself: nothing to copy.
  INNER* in_place = s.mirrors.object_at<INNER>(15);
  s.write_field_to_c(s.field_at(15));
  EXPECT_EQ(s.mirrors.object_at<INNER>(15), in_place);

  // One that lies elsewhere is copied in and replaced by an object over the field.
  auto other = std::make_unique<INNER>();
  other->mirrors.at(0) = int32_t{-8};
  // Gives other its own block holding -8, the source of the copy made by the write below.
  other->ensure_c_memory();
  s.mirrors.at(15) = std::move(other);
  s.write_field_to_c(s.field_at(15));
  EXPECT_EQ(get<int32_t>(block_, NESTED + 4), -8);
  EXPECT_EQ(s.mirrors.object_at<INNER>(15)->internal_c_pointer, block_ + NESTED);
}

// A va_list mirror written into its field keeps its image while the field holds it, after the
// mirror's list is replaced.
TEST_F(Mirror, AWrittenVaListFieldStaysReadableAfterItsListIsReplaced) {
  fill_block();
  SAMPLE s;
  s.make_from_pointer(block_);
  // Describes a variadic routine with one fixed argument, the format; the lambda is a stub that
  // the test does not call.
  auto formatter =
      nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>([](const NM_TUPLE&) { return 0; });
  NM_INTEGER_8_ARRAY format = NM_UTILITIES::new_c_string("%d");
  // The tuple includes the fixed argument, but the list begins after it: the read below gets -77
  // first, then 2.5.
  auto arguments = nm_tuple(format, int32_t{-77}, 2.5);
  auto list = std::make_unique<NM_VA_LIST>();
  list->make_from_arguments(arguments, *formatter);
  s.mirrors.at(12) = std::move(list);
  s.write_field_to_c(s.field_at(12));
  s.mirrors.at(12) = std::make_unique<NM_VA_LIST>();  // the list that made the image is gone

  va_list stored;
  // Takes the list out of the field as raw bytes, which relies on va_list being no wider than the
  // 4-byte field.
  std::memcpy(&stored, block_ + ARGS, sizeof stored);
  char out[32];
  std::vsnprintf(out, sizeof out, "%d %.1f", stored);
  EXPECT_STREQ(out, "-77 2.5");
}

TEST_F(Mirror, BitFieldsReadAsZeroAndStoreNothing) {
  fill_block();
  SAMPLE s;
  s.make_from_pointer(block_);
  // A copy, so that marking it as a bit field leaves the shared list of field_at unchanged.
  NM_STRUCTURE_FIELD bits = s.field_at(3);
  bits.is_bitfield = true;
  s.read_field_from_c(bits);
  // The block holds 123456 here, so the zero comes from the bit-field rule and not from the
  // memory.
  EXPECT_EQ(std::get<int32_t>(s.mirrors.at(3)), 0);
  // 5 differs from the stored 123456, so a write that did reach the block would be seen.
  s.mirrors.at(3) = int32_t{5};
  s.write_field_to_c(bits);
  EXPECT_EQ(get<int32_t>(block_, I32), 123456);

  NM_STRUCTURE_FIELD flag = s.field_at(0);
  flag.is_bitfield = true;
  // The byte under the flag is 7 and would read as true if it were an ordinary field.
  s.read_field_from_c(flag);
  EXPECT_EQ(std::get<bool>(s.mirrors.at(0)), false);

  // Bit fields of a real kind match no case, and both directions raise instead of reading zero or
  // storing nothing.
  NM_STRUCTURE_FIELD real = s.field_at(9);
  real.is_bitfield = true;
  EXPECT_EQ(message_of([&] { s.read_field_from_c(real); }), "Unmatched inspect value.");
  EXPECT_EQ(message_of([&] { s.write_field_to_c(real); }), "Unmatched inspect value.");
}

TEST_F(Mirror, UnknownTypeCodesAreUnmatched) {
  SAMPLE s;
  s.make_from_pointer(block_);
  for (int32_t code : {0, 13, 18, -1}) {
    // Offset 0 and mirror 0 are valid for SAMPLE, which leaves the type code as the cause of the
    // failure.
    NM_STRUCTURE_FIELD f = field("odd", code, 0, 0);
    EXPECT_EQ(message_of([&] { s.read_field_from_c(f); }), "Unmatched inspect value.") << code;
    EXPECT_EQ(message_of([&] { s.write_field_to_c(f); }), "Unmatched inspect value.") << code;
  }
}

TEST_F(Mirror, MirrorsOfTheWrongKindFailChecks) {
  fill_block();
  SAMPLE s;
  s.make_from_pointer(block_);
  // The id of a structure class, used where a pointer field needs the id of a pointer class.
  const int32_t inner_id = INNER::static_type().id;
  struct CASE {
    const char* name;
    std::function<void()> action;
  };
  // The entries pair a field with an unsuitable mirror: index 2 holds an int16_t, 3 an int32_t, 13
  // a pointer, 14 an array and 15 an INNER. Valid indices end at 15, so 16 names no mirror. The
  // actions hold s by reference and share it, so they run while it lives.
  const std::vector<CASE> cases = {
      {"long double into a mirror that is no REAL_96",
       [&] { s.read_field_from_c(field("f96", NM_FIELD_REAL_96, F96, 3)); }},
      {"integer from a mirror of another kind",
       [&] { s.write_field_to_c(field("i32", NM_FIELD_INTEGER_32, I32, 2)); }},
      {"pointer read into a class that is no pointer",
       [&] { s.read_field_from_c(field("text", NM_FIELD_POINTER, TEXT, 13, inner_id)); }},
      {"pointer written from a structure object",
       [&] { s.write_field_to_c(field("text", NM_FIELD_POINTER, TEXT, 15)); }},
      {"va_list written from a pointer object",
       [&] { s.write_field_to_c(field("args", NM_FIELD_VA_LIST, ARGS, 13)); }},
      {"structure read from an array mirror",
       [&] { s.read_field_from_c(field("nested", NM_FIELD_STRUCTURE, NESTED, 14)); }},
      {"no attribute at that index",
       [&] { s.read_field_from_c(field("i32", NM_FIELD_INTEGER_32, I32, 16)); }},
      {"object without a block",
       [&] {
         // Made over no address and given no memory, so there is nothing to read from.
         SAMPLE blank;
         blank.read_field_from_c(blank.field_at(3));
       }},
  };
  for (const CASE& test : cases) {
    EXPECT_EQ(message_of(test.action), "Assertion violated.") << test.name;
  }
  // The refused writes left both pointer fields as fill_block set them.
  EXPECT_EQ(get<void*>(block_, TEXT), text_);
  EXPECT_EQ(get<void*>(block_, ARGS), &target_);
}

TEST_F(Mirror, MirrorsLargerThanTheirFieldAreRefusedWithoutWritingPastIt) {
  {
    SAMPLE s;
    // Five one-byte elements for a field of four: copying them all would put 'z' into byte 68, the
    // first byte of NESTED, which is checked below.
    s.mirrors.at(14) = std::make_unique<NM_INTEGER_8_ARRAY>(
        nm_array_of<NM_INTEGER_8_ARRAY>({'v', 'w', 'x', 'y', 'z'}));
    s.mirrors.at(15) = std::make_unique<INNER>();
    EXPECT_EQ(message_of([&] { s.ensure_c_memory(); }), "Assertion violated.");
    EXPECT_TRUE(s.is_allocated_memory);  // the block stays taken
    EXPECT_EQ(get<int32_t>(s.internal_c_pointer, NESTED), 0);
  }
  {
    SAMPLE s;
    // An array made from a bare pointer has an unknown extent, so nothing shows that it fits the
    // four bytes.
    s.mirrors.at(14) =
        std::make_unique<NM_INTEGER_8_ARRAY>(nm_from_pointer<NM_INTEGER_8_ARRAY>(text_));
    s.mirrors.at(15) = std::make_unique<INNER>();
    EXPECT_EQ(message_of([&] { s.ensure_c_memory(); }), "Assertion violated.");
  }
  fill_block();
  SAMPLE s;
  s.make_from_pointer(block_);
  auto big = std::make_unique<SAMPLE>();  // 76 bytes for an 8-byte field
  // The object mirrors of big are filled in so that it gets its own block without a failure; the
  // refusal under test comes from the later write into s.
  big->mirrors.at(14) = std::make_unique<NM_INTEGER_8_ARRAY>(nm_new_array<NM_INTEGER_8_ARRAY>({4}));
  big->mirrors.at(15) = std::make_unique<INNER>();
  big->mirrors.at(12) = std::make_unique<NM_VA_LIST>();
  big->mirrors.at(13) = std::make_unique<NM_VOID_POINTER>();
  big->ensure_c_memory();
  s.mirrors.at(15) = std::move(big);
  EXPECT_EQ(message_of([&] { s.write_field_to_c(s.field_at(15)); }), "Assertion violated.");
  // Byte 72 still holds the value of fill_block, so the refusal came before any byte of count was
  // overwritten.
  EXPECT_EQ(get<int32_t>(block_, NESTED + 4), 77);
}

TEST_F(Mirror, ArrayFieldsNeedDimensionsAndAnArrayClass) {
  // The first entry lacks dimensions; the second has them but names a pointer class. Index 0 is
  // the single mirror of ONE_FIELD.
  const std::vector<NM_STRUCTURE_FIELD> cases = {
      field("name", NM_FIELD_ARRAY, NAME_FIELD, 0, NM_INTEGER_8_ARRAY::static_type().id),
      field("name", NM_FIELD_ARRAY, NAME_FIELD, 0, NM_INTEGER_8_POINTER::static_type().id, {4}),
  };
  for (const NM_STRUCTURE_FIELD& f : cases) {
    // Must come before the two objects below, which size their mirrors from it. One tries the
    // reading path, the other the writing path.
    ONE_FIELD::current = {f};
    ONE_FIELD over;
    EXPECT_EQ(message_of([&] { over.make_from_pointer(block_); }), "Assertion violated.");
    ONE_FIELD blank;
    // This array fits the field exactly, so the descriptor entry is what gets refused.
    blank.mirrors.at(0) =
        std::make_unique<NM_INTEGER_8_ARRAY>(nm_new_array<NM_INTEGER_8_ARRAY>({4}));
    EXPECT_EQ(message_of([&] { blank.ensure_c_memory(); }), "Assertion violated.");
  }
}

TEST_F(Mirror, WithoutFieldsOrMirrorsOnlyTheBlockIsKept) {
  EMPTY empty;
  EMPTY::descriptor_requests = 0;
  empty.make_from_pointer(block_);
  // With an empty list there is nothing to read, and the call leaves the object as it was.
  empty.read_fields_from_c();
  EXPECT_EQ(empty.internal_c_pointer, block_);
  EXPECT_FALSE(empty.is_allocated_memory);

  // A class without mirrors never asks for its descriptor: making it over a block only sets
  // the address, and ensure_c_memory only allocates a zero-filled block of its C size.
  PLAIN::descriptor_requests = 0;
  PLAIN over;
  over.make_from_pointer(block_);
  over.read_fields_from_c();
  EXPECT_EQ(over.internal_c_pointer, block_);
  PLAIN plain;
  plain.ensure_c_memory();
  ASSERT_NE(plain.internal_c_pointer, nullptr);
  EXPECT_TRUE(plain.is_allocated_memory);
  // 17 bytes, the size PLAIN reports. The odd number has no alignment to lean on.
  const unsigned char zeros[17] = {};
  EXPECT_EQ(std::memcmp(plain.internal_c_pointer, zeros, 17), 0);
  // Asking for the ensured pointer once a block exists returns that same block.
  EXPECT_EQ(plain.ensured_c_pointer(), plain.internal_c_pointer);
  // Covers both PLAIN objects, as the counter was set to zero before the first was made.
  EXPECT_EQ(PLAIN::descriptor_requests, 0);
}

}  // namespace
