// The bounds a record is read with, in the shapes C callers use: an iterator passed by pointer
// to a helper and read on the original, a record restarted by another object over it, byte
// copies of a record, temporaries of a structure pointer, a document whose bytes were reused
// for a shorter one, a pointer past the end of its block.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "tests/support/bson_bytes.h"
#include "tests/support/captured_output.h"

using namespace bson_bytes;

namespace {

PD_BSON_ITERATOR new_iterator() { return nm_new_struct<PD_BSON_ITERATOR>(); }

std::string key_of(PD_BSON_ITERATOR& iterator) {
  return NM_UTILITIES::string_from_c_pointer(iterator.element_key_ptr());
}

NM_INTEGER_8_POINTER key_text(const char* key) {
  return nm_cast<NM_INTEGER_8_POINTER>(NM_UTILITIES::c_string_literal(key));
}

// A heap block that holds one document after another at the same address, the bytes past
// the one it holds now made unreadable (under ASan): a document freed and a shorter one
// allocated where it was.
class REUSED_BLOCK {
 public:
  explicit REUSED_BLOCK(int32_t size) : block_(std::string(static_cast<size_t>(size), '\0')) {}
  ~REUSED_BLOCK() { ASAN_UNPOISON_MEMORY_REGION(block_.data(), block_.size()); }

  void hold(const std::string& bytes) {
    ASAN_UNPOISON_MEMORY_REGION(block_.data(), block_.size());
    std::memcpy(block_.data(), bytes.data(), bytes.size());
    ASAN_POISON_MEMORY_REGION(block_.data() + bytes.size(), block_.size() - bytes.size());
    record_ = nm_new_struct<PD_BSON>();
    P_SRC_BSON_STATIC().adopt_finished_data(record_.as_class_pointer(), block_.unbounded());
  }
  NM_CLASS_POINTER<PD_BSON> document() { return record_.as_class_pointer(); }
  NM_INTEGER_8_POINTER unbounded() const { return block_.unbounded(); }

 private:
  EXACT_BLOCK block_;
  PD_BSON record_ = nm_new_struct<PD_BSON>();
};

// Two documents of the same keys but the last, 4 bytes shorter in the second.
const std::string long_document =
    document(int32_element("a", 1) + int32_element("k", 7) + int32_element("bbbbb", 2));
const std::string short_document =
    document(int32_element("a", 1) + int32_element("k", 7) + int32_element("b", 2));

// Reads `iterator` from the element "k" of short_document to its end.
void expect_short_document_from_k(PD_BSON_ITERATOR& iterator) {
  EXPECT_EQ(16, iterator.element_type_code());
  EXPECT_EQ("k", key_of(iterator));
  EXPECT_EQ(7, iterator.value_as_int());
  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ("b", key_of(iterator));
  EXPECT_EQ(2, iterator.value_as_int());
  EXPECT_EQ(0, iterator.iterator_advance());
}

}  // namespace

// find_element through the element of a structure pointer (a C helper taking an iterator
// pointer), then the original reads the element found.
TEST(WalkBounds, AFindThroughAPointerIsReadOnTheOriginal) {
  EXACT_BLOCK first(document(int32_element("x", 3) + int32_element("y", 4)));
  REUSED_BLOCK second(static_cast<int32_t>(short_document.size()));
  second.hold(short_document);
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start_at_buffer(first.bounded());
  EXPECT_EQ(16, iterator.iterator_advance());
  EXPECT_EQ(16, iterator.as_class_pointer().item_at(0).find_element(second.document(), key_text("k")));
  expect_short_document_from_k(iterator);
}

// The same after the walked document was freed and a shorter one took its place.
TEST(WalkBounds, AFindOverAShorterDocumentAtTheSameAddress) {
  REUSED_BLOCK block(static_cast<int32_t>(long_document.size()));
  block.hold(long_document);
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(block.document());
  EXPECT_EQ(16, iterator.iterator_advance());
  block.hold(short_document);
  EXPECT_EQ(16, iterator.as_class_pointer().item_at(0).find_element(block.document(), key_text("k")));
  expect_short_document_from_k(iterator);
}

// A record restarted by another object over it, or overwritten by the bytes of a record that
// walks another document, is read by the first object with the bounds of that later walk.
TEST(WalkBounds, ARecordRestartedElsewhereIsReadWithTheLatestStart) {
  for (const bool byte_copy : {false, true}) {
    SCOPED_TRACE(byte_copy ? "byte copy" : "restart by a view");
    REUSED_BLOCK block(static_cast<int32_t>(long_document.size()));
    block.hold(long_document);
    PD_BSON_ITERATOR iterator = new_iterator();
    iterator.iterator_start(block.document());
    EXPECT_EQ(16, iterator.iterator_advance());
    block.hold(short_document);
    PD_BSON_ITERATOR other = new_iterator();
    PD_BSON_ITERATOR view = iterator.as_class_pointer().item_at(0);
    PD_BSON_ITERATOR& restarter = byte_copy ? other : view;
    restarter.iterator_start_at_buffer(block.unbounded());
    EXPECT_EQ(16, restarter.iterator_advance());
    EXPECT_EQ(16, restarter.iterator_advance());
    if (byte_copy) std::memcpy(iterator.internal_c_pointer, other.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
    expect_short_document_from_k(iterator);
    // The record it was copied from has kept its own walk.
    if (byte_copy) {
      EXPECT_EQ(7, other.value_as_int());
    }
  }
}

// Each temporary element of a structure pointer is a new object over the same record.
TEST(WalkBounds, AStartAndAStepOnTemporaries) {
  EXACT_BLOCK block(short_document);
  PD_BSON_ITERATOR iterator = new_iterator();
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> its = iterator.as_class_pointer();
  its.item_at(0).iterator_start_at_buffer(block.bounded());
  EXPECT_EQ(16, its.item_at(0).iterator_advance());
  EXPECT_EQ(1, its.item_at(0).value_as_int());
  EXPECT_EQ(16, its.item_at(0).iterator_advance());
  EXPECT_EQ(7, iterator.value_as_int());
  EXPECT_EQ("k", key_of(iterator));
}

// A byte copy of the walk of a sub-document ends with the sub-document, whichever walk was
// started or copied last, and whether or not the original moved on after the copy. The
// sub-document's last byte is not a terminator: read with the enclosing document's bounds, the
// step after "x" would go on into the bytes that follow it and read an element "y".
TEST(WalkBounds, AByteCopyOfASubDocumentWalkEndsWithIt) {
  const std::string sub = le32(12) + int32_element("x", 1) + "\x10";
  EXACT_BLOCK block(document(element(0x03, "s", sub) + std::string("y\0", 2) + le32(16)));
  PD_BSON_ITERATOR parent = new_iterator();
  parent.iterator_start_at_buffer(block.bounded());
  EXPECT_EQ(3, parent.iterator_advance());
  PD_BSON_ITERATOR sub_walk = new_iterator();
  sub_walk.iterator_start_at_buffer(parent.element_value_ptr());
  EXPECT_EQ(16, sub_walk.iterator_advance());
  const PD_BSON_ITERATOR parent_copy = parent;
  PD_BSON_ITERATOR copy = new_iterator();
  PD_BSON_ITERATOR later_copy = new_iterator();
  std::memcpy(copy.internal_c_pointer, sub_walk.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  std::memcpy(later_copy.internal_c_pointer, sub_walk.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  EXPECT_EQ("x", key_of(copy));
  EXPECT_EQ(1, copy.value_as_int());
  EXPECT_EQ(0, copy.iterator_advance());
  EXPECT_EQ("", key_of(copy));
  EXPECT_EQ(0, sub_walk.iterator_advance());
  EXPECT_EQ("x", key_of(later_copy));
  EXPECT_EQ(0, later_copy.iterator_advance());
  EXPECT_EQ(0, later_copy.value_as_int());
}

// A pointer past the end of its block has no bytes: nothing is read from it.
TEST(WalkBounds, APointerPastItsBlockIsAnEmptyWalk) {
  EXACT_BLOCK block(document(int32_element("a", 1)));
  ASSERT_EQ(12, block.size());
  const NM_INTEGER_8_POINTER past = block.bounded().plus(13);
  ASSERT_EQ(-1, past.byte_count);
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start_at_buffer(past);
  EXPECT_EQ(0, iterator.iterator_advance());
  EXPECT_EQ(0, iterator.element_type_code());
  PD_BSON printer = nm_new_struct<PD_BSON>();
  const CAPTURED_OUTPUT output = captured_output([&] { printer.print_raw_document(past, 0); });
  EXPECT_EQ("", output.out);
  EXPECT_EQ("", output.err);
}

// Releasing a document ends the walks over its bytes: the records that walked it, and byte
// copies of them, read as ended without reading the freed bytes.
TEST(WalkBounds, ARecordOverAReleasedDocumentReadsAsEnded) {
  PD_BSON built = nm_new_struct<PD_BSON>();
  built.start_document();
  ASSERT_EQ(0, built.append_int32_element(key_text("a"), 1));
  ASSERT_EQ(0, built.append_int32_element(key_text("b"), 2));
  ASSERT_EQ(0, built.finish_document());
  PD_BSON_ITERATOR iterator = new_iterator();
  iterator.iterator_start(built.as_class_pointer());
  EXPECT_EQ(16, iterator.iterator_advance());
  PD_BSON_ITERATOR sub = new_iterator();
  sub.iterator_start_at_buffer(iterator.element_value_ptr().minus(7));  // a second walk over it
  PD_BSON_ITERATOR copy = new_iterator();
  built.release_document();
  std::memcpy(copy.internal_c_pointer, iterator.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  for (PD_BSON_ITERATOR* record : {&iterator, &sub, &copy}) {
    EXPECT_EQ(0, record->element_type_code());
    EXPECT_EQ(0, record->value_as_int());
    EXPECT_EQ(0, record->iterator_advance());
  }
}
