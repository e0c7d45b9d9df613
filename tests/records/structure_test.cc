// Structure descriptors, field lookup by name and the structure skeleton shared by the 19
// structure classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "client/pd_mongo.h"
#include "client/pd_mongo_cursor.h"
#include "client/pd_mongo_header.h"
#include "client/pd_mongo_host_port.h"
#include "client/pd_mongo_md5_state_s.h"
#include "client/pd_mongo_message.h"
#include "client/pd_mongo_replset.h"
#include "client/pd_mongo_reply.h"
#include "client/pd_mongo_reply_fields.h"
#include "client/pd_mongo_write_concern.h"
#include "system/sd_addrinfo.h"
#include "system/sd_io_file.h"
#include "system/sd_io_marker.h"
#include "system/sd_sockaddr.h"
#include "system/sd_timeval.h"
#include "tests/support/captured_output.h"

namespace {

// The offset `S::field_offset` answers for `name` and what it wrote on the standard error
// stream, for both forms of the lookup (which must agree).
template <class S>
std::pair<int32_t, std::string> lookup(const std::string& name) {
  int32_t by_string = 0;
  int32_t by_c_string = 0;
  const std::string text = captured_output([&] { by_string = S::field_offset(name); }).err;
  EXPECT_EQ(captured_output([&] { by_c_string = S::field_offset(name.c_str()); }).err, text)
      << name;
  EXPECT_EQ(by_c_string, by_string) << name;
  return {by_string, text};
}

using LOOKUP = std::pair<int32_t, std::string> (*)(const std::string&);

TEST(FieldOffset, EveryFieldOfTheEightNamedTypes) {
  const std::tuple<LOOKUP, const char*, int32_t> rows[] = {
      {&lookup<PD_MONGO_CURSOR>, "reply", 0},
      {&lookup<PD_MONGO_CURSOR>, "conn", 4},
      {&lookup<PD_MONGO_CURSOR>, "ns", 8},
      {&lookup<PD_MONGO_CURSOR>, "flags", 12},
      {&lookup<PD_MONGO_CURSOR>, "seen", 16},
      {&lookup<PD_MONGO_CURSOR>, "current2", 20},
      {&lookup<PD_MONGO_CURSOR>, "err", 176},
      {&lookup<PD_MONGO_CURSOR>, "query", 180},
      {&lookup<PD_MONGO_CURSOR>, "fields", 184},
      {&lookup<PD_MONGO_CURSOR>, "options", 188},
      {&lookup<PD_MONGO_CURSOR>, "limit", 192},
      {&lookup<PD_MONGO_CURSOR>, "skip", 196},
      {&lookup<PD_MONGO_HEADER>, "len", 0},
      {&lookup<PD_MONGO_HEADER>, "id", 4},
      {&lookup<PD_MONGO_HEADER>, "response_to", 8},
      {&lookup<PD_MONGO_HEADER>, "op", 12},
      {&lookup<PD_MONGO_MESSAGE>, "head", 0},
      {&lookup<PD_MONGO_MESSAGE>, "data", 16},
      {&lookup<PD_MONGO_REPLY>, "head", 0},
      {&lookup<PD_MONGO_REPLY>, "fields", 16},
      {&lookup<PD_MONGO_REPLY>, "objs", 36},
      {&lookup<PD_MONGO_REPLY_FIELDS>, "flag", 0},
      {&lookup<PD_MONGO_REPLY_FIELDS>, "cursor_id", 4},
      {&lookup<PD_MONGO_REPLY_FIELDS>, "start", 12},  // after the 8-byte cursor id
      {&lookup<PD_MONGO_REPLY_FIELDS>, "num", 16},
      {&lookup<PD_MONGO_REPLSET>, "seeds", 0},
      {&lookup<PD_MONGO_REPLSET>, "hosts", 4},
      {&lookup<PD_MONGO_REPLSET>, "name", 8},
      {&lookup<PD_MONGO_REPLSET>, "primary_connected", 12},
      {&lookup<PD_BSON_TIMESTAMP_T>, "i", 0},
      {&lookup<PD_BSON_TIMESTAMP_T>, "t", 4},
      {&lookup<PD_BSON_OID_T>, "bytes", 0},  // a union: both members at 0
      {&lookup<PD_BSON_OID_T>, "ints", 0},
  };
  for (const auto& [find, name, offset] : rows) {
    EXPECT_EQ(find(name), std::make_pair(offset, std::string())) << name;
  }
}

TEST(FieldOffset, UnknownNamesWriteTheClassMessageAndAnswerMinusOne) {
  // Prefixes, extensions, other case, the empty name and a name of another record.
  const std::tuple<LOOKUP, const char*, const char*> rows[] = {
      {&lookup<PD_MONGO_CURSOR>, "current",
       "struct __anonstruct_mongo_cursor_19.current not found\n"},
      {&lookup<PD_MONGO_CURSOR>, "skipped",
       "struct __anonstruct_mongo_cursor_19.skipped not found\n"},
      {&lookup<PD_MONGO_HEADER>, "Len", "struct __anonstruct_mongo_header_14.Len not found\n"},
      {&lookup<PD_MONGO_MESSAGE>, "", "struct __anonstruct_mongo_message_15. not found\n"},
      {&lookup<PD_MONGO_REPLY_FIELDS>, "cursor",
       "struct __anonstruct_mongo_reply_fields_16.cursor not found\n"},
      {&lookup<PD_MONGO_REPLY>, "objs2", "struct __anonstruct_mongo_reply_17.objs2 not found\n"},
      {&lookup<PD_MONGO_REPLSET>, "primary",
       "struct __anonstruct_mongo_replset_18.primary not found\n"},
      {&lookup<PD_BSON_TIMESTAMP_T>, "T", "struct __anonstruct_bson_timestamp_t_13.T not found\n"},
      {&lookup<PD_BSON_OID_T>, "int", "union __anonunion_bson_oid_t_12.int not found\n"},
  };
  for (const auto& [find, name, message] : rows) {
    EXPECT_EQ(find(name), std::make_pair(-1, std::string(message))) << name;
  }
}

TEST(FieldOffset, StringFormStopsAtAnEmbeddedNul) {
  // The string is copied into a NUL-terminated buffer first, so the name ends at the NUL.
  EXPECT_EQ(PD_MONGO_HEADER::field_offset(std::string("op\0x", 4)), 12);
}

// C size and alignment of every structure class, from the class constants and the skeleton.
template <class S>
void expect_size(int32_t size, int32_t alignment, bool is_union = false) {
  S blank;
  EXPECT_EQ(blank.c_struct_size(), size) << S::NAME;
  EXPECT_EQ(blank.c_struct_alignment(), alignment) << S::NAME;
  NM_STRUCTURE descriptor = blank.structure_descriptor();
  EXPECT_EQ(descriptor.alignment, alignment) << S::NAME;
  EXPECT_EQ(descriptor.size, 0) << S::NAME;
  EXPECT_TRUE(descriptor.fields.empty()) << S::NAME;
  EXPECT_EQ(descriptor.is_union, is_union) << S::NAME;
  EXPECT_EQ(descriptor.is_struct, !is_union) << S::NAME;
  EXPECT_EQ(blank.generating_type().name, S::NAME);
  EXPECT_TRUE(blank.generating_type().has(NM_TYPE_STRUCTURE));
  EXPECT_TRUE(blank.conforms_to(NM_CLASS::static_type()));
}

TEST(Skeleton, SizesAlignmentsAndDescriptorsOfAllNineteenClasses) {
  expect_size<SD_SOCKADDR>(16, 2);
  expect_size<SD_IO_MARKER>(12, 4);
  expect_size<SD_ADDRINFO>(32, 4);
  expect_size<SD_TIMEVAL>(8, 4);
  expect_size<SD_IO_FILE>(148, 4);
  expect_size<PD_BSON>(156, 4);
  expect_size<PD_BSON_ITERATOR>(8, 4);
  expect_size<PD_BSON_OID_T>(12, 1, true);
  expect_size<PD_BSON_TIMESTAMP_T>(8, 4);
  expect_size<PD_MONGO>(304, 4);
  expect_size<PD_MONGO_HOST_PORT>(264, 4);
  expect_size<PD_MONGO_REPLSET>(16, 4);
  expect_size<PD_MONGO_MD5_STATE_S>(88, 4);
  expect_size<PD_MONGO_HEADER>(16, 1);
  expect_size<PD_MONGO_MESSAGE>(17, 1);
  expect_size<PD_MONGO_REPLY>(37, 1);
  expect_size<PD_MONGO_REPLY_FIELDS>(20, 1);
  expect_size<PD_MONGO_CURSOR>(200, 4);
  expect_size<PD_MONGO_WRITE_CONCERN>(24, 4);
}

TEST(Descriptor, EveryCallMakesANewOne) {
  PD_BSON_OID_T id;
  NM_STRUCTURE first = id.structure_descriptor();
  first.set_alignment(99);
  EXPECT_EQ(id.structure_descriptor().alignment, 1);
  EXPECT_TRUE(id.structure_descriptor().is_union);
}

TEST(Descriptor, FieldTableIndexesByNameAndNotesBitFields) {
  NM_STRUCTURE empty = NM_STRUCTURE::make_struct({});
  EXPECT_TRUE(empty.field_table.empty());
  EXPECT_FALSE(empty.has_bitfields);
  EXPECT_TRUE(empty.is_struct);

  NM_STRUCTURE_FIELD plain;
  plain.name = "i";
  plain.c_offset = 0;
  NM_STRUCTURE_FIELD bits;
  bits.name = "t";
  bits.c_offset = 4;
  bits.is_bitfield = true;
  NM_STRUCTURE u = NM_STRUCTURE::make_union({plain, bits, plain});
  EXPECT_TRUE(u.is_union);
  EXPECT_FALSE(u.is_struct);
  EXPECT_TRUE(u.has_bitfields);
  EXPECT_EQ(u.fields.size(), 3u);
  ASSERT_NE(u.field_named("t"), nullptr);
  EXPECT_EQ(u.field_named("t")->c_offset, 4);
  EXPECT_EQ(u.field_named("x"), nullptr);
  EXPECT_EQ(u.size, 0);
  EXPECT_EQ(u.alignment, 0);  // left for set_alignment
}

TEST(Skeleton, DefaultCreationOwnsABlockOverAddressAndBlankOwnNothing) {
  PD_BSON made = nm_new_struct<PD_BSON>();
  EXPECT_NE(made.internal_c_pointer, nullptr);
  EXPECT_TRUE(made.is_allocated_memory);

  PD_BSON blank;
  EXPECT_EQ(blank.internal_c_pointer, nullptr);
  EXPECT_FALSE(blank.is_allocated_memory);

  PD_BSON over = nm_from_pointer<PD_BSON>(made.internal_c_pointer);
  EXPECT_EQ(over.internal_c_pointer, made.internal_c_pointer);
  EXPECT_FALSE(over.is_allocated_memory);

  auto by_id = nm_new_blank_as<PD_BSON>(nm_type<PD_BSON>().id);
  EXPECT_EQ(by_id->internal_c_pointer, nullptr);
  EXPECT_FALSE(by_id->is_allocated_memory);
}

TEST(Skeleton, EqualityComparesTheWholeCSizeIncludingTheLastByte) {
  PD_MONGO_HEADER a = nm_new_struct<PD_MONGO_HEADER>();
  PD_MONGO_HEADER b = nm_new_struct<PD_MONGO_HEADER>();
  std::memset(a.internal_c_pointer, 7, 16);
  std::memset(b.internal_c_pointer, 7, 16);
  EXPECT_TRUE(a.struct_is_equal(b));

  PD_MONGO_MESSAGE m = nm_new_struct<PD_MONGO_MESSAGE>();
  PD_MONGO_MESSAGE n = nm_new_struct<PD_MONGO_MESSAGE>();
  std::memset(m.internal_c_pointer, 0, 17);
  std::memset(n.internal_c_pointer, 0, 17);
  EXPECT_TRUE(m.struct_is_equal(n));
  static_cast<char*>(n.internal_c_pointer)[16] = 1;
  EXPECT_FALSE(m.struct_is_equal(n));

  EXPECT_THROW(m.struct_is_equal(static_cast<PD_MONGO_MESSAGE*>(nullptr)), NM_VOID_TARGET);
}

TEST(Skeleton, EqualityAndCopyEnsureTheOthersBlock) {
  PD_BSON_TIMESTAMP_T zeros = nm_new_struct<PD_BSON_TIMESTAMP_T>();
  std::memset(zeros.internal_c_pointer, 0, 8);
  PD_BSON_TIMESTAMP_T blank;
  EXPECT_TRUE(zeros.struct_is_equal(blank));  // the blank one gets a zero-filled block
  EXPECT_NE(blank.internal_c_pointer, nullptr);
  EXPECT_TRUE(blank.is_allocated_memory);
}

TEST(Skeleton, CopyTakesAnIndependentBlockWithTheSameBytes) {
  PD_BSON_TIMESTAMP_T source = nm_new_struct<PD_BSON_TIMESTAMP_T>();
  NM_INTEGER_32_POINTER::c_write(source.internal_c_pointer, PD_BSON_TIMESTAMP_T::I_OFFSET, 5);
  NM_INTEGER_32_POINTER::c_write(source.internal_c_pointer, PD_BSON_TIMESTAMP_T::T_OFFSET, 6);

  PD_BSON_TIMESTAMP_T duplicate = source;  // the platform's duplication
  EXPECT_TRUE(duplicate.is_allocated_memory);
  EXPECT_NE(duplicate.internal_c_pointer, source.internal_c_pointer);
  EXPECT_TRUE(duplicate.struct_is_equal(source));
  NM_INTEGER_32_POINTER::c_write(duplicate.internal_c_pointer, PD_BSON_TIMESTAMP_T::T_OFFSET, 9);
  EXPECT_EQ(NM_INTEGER_32_POINTER::c_read(source.internal_c_pointer, PD_BSON_TIMESTAMP_T::T_OFFSET),
            6);

  PD_BSON_TIMESTAMP_T explicit_copy;
  explicit_copy.struct_copy(source);
  EXPECT_TRUE(explicit_copy.is_allocated_memory);
  EXPECT_NE(explicit_copy.internal_c_pointer, source.internal_c_pointer);
  EXPECT_TRUE(explicit_copy.struct_is_equal(source));

  PD_BSON_TIMESTAMP_T missing;
  EXPECT_THROW(missing.struct_copy(static_cast<PD_BSON_TIMESTAMP_T*>(nullptr)), NM_VOID_TARGET);
  EXPECT_TRUE(missing.is_allocated_memory);  // the block was taken before the check
}

TEST(Skeleton, EnsuredPointerGivesABlocklessObjectOneZeroFilledBlockOnce) {
  PD_MONGO_MESSAGE over_null = nm_from_pointer<PD_MONGO_MESSAGE>(nullptr);
  void* block = over_null.ensured_c_pointer();
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(over_null.is_allocated_memory);
  const char zeros[17] = {};
  EXPECT_EQ(std::memcmp(block, zeros, 17), 0);
  EXPECT_EQ(over_null.ensured_c_pointer(), block);

  PD_MONGO_MESSAGE made = nm_new_struct<PD_MONGO_MESSAGE>();
  void* own = made.internal_c_pointer;
  EXPECT_EQ(made.ensured_c_pointer(), own);
}

TEST(Views, MadeOnceOverTheRightOffsetsOwningNothing) {
  char block[200] = {};
  PD_MONGO_CURSOR cursor = nm_from_pointer<PD_MONGO_CURSOR>(block);
  PD_BSON& current = cursor.current2();
  EXPECT_EQ(&cursor.current2(), &current);
  EXPECT_EQ(current.internal_c_pointer, block + 20);
  EXPECT_FALSE(current.is_allocated_memory);
  EXPECT_EQ(&current.stack(), &current.stack());
  EXPECT_EQ(current.stack().c_pointer, block + 20 + 16);
  EXPECT_EQ(current.stack().total_count, 32);
  EXPECT_FALSE(current.stack().is_allocated_memory);

  PD_MONGO_REPLY reply = nm_from_pointer<PD_MONGO_REPLY>(block);
  EXPECT_EQ(reply.head().internal_c_pointer, block);
  EXPECT_EQ(reply.fields().internal_c_pointer, block + 16);
  PD_MONGO connection = nm_from_pointer<PD_MONGO>(block);
  EXPECT_EQ(connection.errstr().c_pointer, block + 44);
  EXPECT_EQ(connection.lasterrstr().c_pointer, block + 176);
  EXPECT_EQ(connection.lasterrstr().byte_count, 128);
  PD_MONGO_HOST_PORT host = nm_from_pointer<PD_MONGO_HOST_PORT>(block);
  EXPECT_EQ(host.host().total_count, 255);
  PD_MONGO_MD5_STATE_S md5 = nm_from_pointer<PD_MONGO_MD5_STATE_S>(block);
  EXPECT_EQ(md5.abcd().c_pointer, block + 8);
  EXPECT_EQ(md5.buf().total_count, 64);
  SD_SOCKADDR address = nm_from_pointer<SD_SOCKADDR>(block);
  EXPECT_EQ(address.sa_data().c_pointer, block + 2);
  SD_IO_FILE file = nm_from_pointer<SD_IO_FILE>(block);
  EXPECT_EQ(file.unused2().c_pointer, block + 108);
}

TEST(Views, UnionMembersShareTheBytes) {
  PD_BSON_OID_T id = nm_new_struct<PD_BSON_OID_T>();
  id.ints().put_at(0x04030201, 0);
  EXPECT_EQ(id.bytes().item_at(0), 1);
  EXPECT_EQ(id.bytes().item_at(3), 4);
  EXPECT_EQ(id.bytes().total_count, 12);
  EXPECT_EQ(id.ints().total_count, 3);
}

TEST(Views, ACopyMakesItsOwnViewsOverItsOwnBlock) {
  PD_BSON record = nm_new_struct<PD_BSON>();
  NM_INTEGER_32_ARRAY& stack = record.stack();
  PD_BSON duplicate = record;
  EXPECT_NE(&duplicate.stack(), &stack);
  EXPECT_EQ(duplicate.stack().c_pointer, nm_offset(duplicate.internal_c_pointer, 16));
}

// A view, once made, is the same object for the owner's life and lies over the owner's current
// block: a reference handed out before the block changes stays usable and reaches the new block.
TEST(Views, FollowTheBlockOfTheirObject) {
  PD_MONGO_CURSOR cursor;
  PD_BSON& current = cursor.current2();  // made over no block: a view over nothing
  NM_INTEGER_32_ARRAY& stack = current.stack();
  EXPECT_EQ(current.internal_c_pointer, nullptr);
  EXPECT_TRUE(stack.is_null());
  void* block = cursor.ensured_c_pointer();
  EXPECT_EQ(&cursor.current2(), &current);
  EXPECT_EQ(current.internal_c_pointer, nm_offset(block, 20));
  EXPECT_EQ(stack.c_pointer, nm_offset(block, 20 + 16));  // a view's own views follow too

  alignas(8) unsigned char other[PD_MONGO_CURSOR::C_SIZE] = {};
  cursor.make_from_pointer(other);
  EXPECT_EQ(&current.stack(), &stack);
  stack.put_at(7, 0);
  int32_t written;
  std::memcpy(&written, other + 20 + 16, sizeof written);
  EXPECT_EQ(written, 7);
}

// make_from_pointer on an object that owns its block: views made over that block follow the new
// one, so a write through them after the rebind reaches the new block (before, they wrote into
// the freed block).
TEST(Views, WriteThroughAViewAfterARebindReachesTheNewBlock) {
  PD_BSON record = nm_new_struct<PD_BSON>();
  NM_INTEGER_32_ARRAY& stack = record.stack();
  alignas(8) unsigned char other[PD_BSON::C_SIZE] = {};
  record.make_from_pointer(other);
  EXPECT_FALSE(record.is_allocated_memory);
  record.stack().put_at(41, 1);
  stack.put_at(42, 2);
  int32_t values[2];
  std::memcpy(values, other + 16 + 4, sizeof values);
  EXPECT_EQ(values[0], 41);
  EXPECT_EQ(values[1], 42);
}

// Assignment keeps the view objects: a reference handed out before it lies over the new block.
TEST(Views, AReferenceKeptAcrossAnAssignmentLiesOverTheNewBlock) {
  PD_BSON record = nm_new_struct<PD_BSON>();
  NM_INTEGER_32_ARRAY& stack = record.stack();
  PD_BSON other = nm_new_struct<PD_BSON>();
  other.stack().put_at(5, 0);
  record = other;
  EXPECT_EQ(&record.stack(), &stack);
  EXPECT_EQ(stack.c_pointer, nm_offset(record.internal_c_pointer, 16));
  EXPECT_EQ(stack.item_at(0), 5);
  stack.put_at(6, 0);
  EXPECT_EQ(other.stack().item_at(0), 5);

  PD_BSON moved = nm_new_struct<PD_BSON>();
  NM_INTEGER_32_ARRAY& moved_stack = moved.stack();
  moved = std::move(other);
  EXPECT_EQ(moved_stack.c_pointer, nm_offset(moved.internal_c_pointer, 16));
  EXPECT_EQ(moved_stack.item_at(0), 5);
}

// The C statement s = *p with p == &s, and a copy from any object over the target's own block:
// the block stays, with the same bytes.
TEST(Skeleton, AssignmentFromAnObjectOverItsOwnBlockKeepsTheBytes) {
  PD_BSON_OID_T id = nm_new_struct<PD_BSON_OID_T>();
  for (int32_t i = 0; i < 12; ++i) id.bytes().put_at(static_cast<int8_t>(i + 1), i);
  NM_CLASS_POINTER<PD_BSON_OID_T> p = id.as_class_pointer();
  const PD_BSON_OID_T element = p.item();
  id = element;
  EXPECT_TRUE(id.is_allocated_memory);
  EXPECT_EQ(id.internal_c_pointer, p.c_pointer);
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(id.bytes().item_at(i), i + 1) << i;

  // Moved from a temporary over its own block, the object keeps that block and its bytes.
  void* block = id.internal_c_pointer;
  id = nm_from_pointer<PD_BSON_OID_T>(block);
  EXPECT_EQ(id.internal_c_pointer, block);
  EXPECT_TRUE(id.is_allocated_memory);
  EXPECT_EQ(id.ints().item_at(0), 0x04030201);
}

TEST(Skeleton, MakeFromPointerOnAnOwningObjectGivesUpItsBlock) {
  char foreign[8] = {};
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  iterator.make_from_pointer(foreign);
  EXPECT_EQ(iterator.internal_c_pointer, foreign);
  EXPECT_FALSE(iterator.is_allocated_memory);  // the destructor must not free `foreign`
}

TEST(Skeleton, MoveTransfersTheBlock) {
  PD_MONGO_WRITE_CONCERN first = nm_new_struct<PD_MONGO_WRITE_CONCERN>();
  void* block = first.internal_c_pointer;
  PD_MONGO_WRITE_CONCERN second = std::move(first);
  EXPECT_EQ(second.internal_c_pointer, block);
  EXPECT_TRUE(second.is_allocated_memory);
  EXPECT_FALSE(first.is_allocated_memory);  // NOLINT(bugprone-use-after-move)
}

TEST(Skeleton, AsClassPointerPointsAtTheObjectsOwnBlock) {
  PD_BSON record = nm_new_struct<PD_BSON>();
  NM_CLASS_POINTER<PD_BSON> p = record.as_class_pointer();
  NM_CLASS_POINTER<PD_BSON> q = record.as_class_pointer();
  EXPECT_EQ(p.c_pointer, record.internal_c_pointer);
  EXPECT_EQ(q.c_pointer, p.c_pointer);
  EXPECT_EQ(p.element_size(), 156);
  EXPECT_EQ(p.byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
  EXPECT_EQ(p.element_type_id, nm_type<PD_BSON>().id);

  PD_BSON blank;
  NM_CLASS_POINTER<PD_BSON> ensured = blank.as_class_pointer();
  EXPECT_NE(ensured.c_pointer, nullptr);
  EXPECT_EQ(ensured.c_pointer, blank.internal_c_pointer);
  EXPECT_TRUE(blank.is_allocated_memory);
}

TEST(Skeleton, AsClassPointerOfAnObjectKnownOnlyAsAStructure) {
  PD_MONGO_REPLY reply;
  NM_CLASS& structure = reply;
  std::unique_ptr<NM_POINTER_BASE> p = structure.as_class_pointer();
  EXPECT_EQ(p->generating_type().name, "NM_CLASS_POINTER [PD_MONGO_REPLY]");
  EXPECT_EQ(p->c_pointer, reply.internal_c_pointer);
  EXPECT_NE(p->c_pointer, nullptr);
  EXPECT_EQ(p->element_size(), 37);
  EXPECT_EQ(p->byte_count, NM_POINTER_BASE::UNKNOWN_EXTENT);
}

TEST(Views, AFailureWhileMakingAViewIsKeptAndRaisedAgain) {
  NM_VIEW<NM_INTEGER_8_ARRAY> view;
  int attempts = 0;
  auto failing = [&]() -> std::unique_ptr<NM_INTEGER_8_ARRAY> {
    ++attempts;
    nm_raise("view failed");
  };
  for (int call = 0; call < 2; ++call) {
    try {
      view.get(failing);
      FAIL();
    } catch (const NM_EXCEPTION& e) {
      EXPECT_STREQ(e.what(), "view failed");
    }
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(view.is_made());
}

TEST(Registry, EveryStructureClassRegistersItsFourCompanions) {
  nm_type<PD_MONGO_HOST_PORT>();
  NM_TYPE_REGISTRY& registry = NM_TYPE_REGISTRY::instance();
  for (const char* name :
       {"NM_CLASS_POINTER [PD_MONGO_HOST_PORT]", "NM_CLASS_ARRAY [PD_MONGO_HOST_PORT]",
        "NM_POINTER_POINTER [PD_MONGO_HOST_PORT]", "NM_POINTER_ARRAY [PD_MONGO_HOST_PORT]"}) {
    EXPECT_GT(registry.registered_id(name), 0) << name;
  }
  EXPECT_EQ(NM_UTILITIES::effective_type_id(true, nm_type<PD_MONGO_HOST_PORT>()),
            NM_CLASS_POINTER<PD_MONGO_HOST_PORT>::static_type().id);
  EXPECT_EQ(NM_UTILITIES::effective_type_id(false, nm_type<PD_MONGO_HOST_PORT>()),
            NM_CLASS_ARRAY<PD_MONGO_HOST_PORT>::static_type().id);
  EXPECT_TRUE(registry.conforms(NM_CLASS_ARRAY<PD_MONGO_HOST_PORT>::static_type().id,
                                NM_CLASS_POINTER<PD_MONGO_HOST_PORT>::static_type().id));
}

}  // namespace
