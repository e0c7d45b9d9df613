// The bounds a record is read with, in the shapes C callers use: an iterator passed by pointer
// to a helper and read on the original, a record restarted by another object over it, byte
// copies of a record, temporaries of a structure pointer, a document whose bytes were reused
// for a shorter one, a pointer past the end of its block; what walks over many records leave
// behind; and C assignment between iterator records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "memory/nm_bytes.h"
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
  EXPECT_EQ(16,
            iterator.as_class_pointer().item_at(0).find_element(second.document(), key_text("k")));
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
  EXPECT_EQ(16,
            iterator.as_class_pointer().item_at(0).find_element(block.document(), key_text("k")));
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
    if (byte_copy)
      std::memcpy(iterator.internal_c_pointer, other.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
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

// A walk left over bytes that were freed and reused for a shorter document reads the later
// document's bounds: r1 walks A and stays on "k"; A goes and a shorter B is made at its
// address; r2 walks B past "k"; r3, a byte copy of r2 taken on "k", and r1 itself read B to
// its end and nothing after it.
TEST(WalkBounds, AWalkOverReusedBytesReadsTheLaterDocument) {
  REUSED_BLOCK block(static_cast<int32_t>(long_document.size()));
  block.hold(long_document);
  PD_BSON_ITERATOR r1 = new_iterator();
  r1.iterator_start_at_buffer(block.unbounded());
  r1.iterator_advance();
  ASSERT_EQ(16, r1.iterator_advance());
  ASSERT_EQ("k", key_of(r1));
  block.hold(short_document);
  PD_BSON_ITERATOR r2 = new_iterator();
  r2.iterator_start_at_buffer(block.unbounded());
  r2.iterator_advance();
  ASSERT_EQ(16, r2.iterator_advance());
  PD_BSON_ITERATOR r3 = new_iterator();
  std::memcpy(r3.internal_c_pointer, r2.internal_c_pointer, PD_BSON_ITERATOR::C_SIZE);
  EXPECT_EQ(16, r2.iterator_advance());
  expect_short_document_from_k(r3);
  expect_short_document_from_k(r1);
}

// What walks leave in the walk ranges does not grow with the records walked: starts and steps
// over the records of a C array, over records in malloc'd blocks freed with free(), and the
// assignment of started temporaries to one object, all over one document.
TEST(WalkRanges, WalksOverManyRecordsLeaveNothingBehind) {
  EXACT_BLOCK bytes(short_document);
  PD_BSON walked = nm_new_struct<PD_BSON>();
  P_SRC_BSON_STATIC().adopt_finished_data(walked.as_class_pointer(), bytes.unbounded());
  const NM_CLASS_POINTER<PD_BSON> doc = walked.as_class_pointer();
  constexpr int32_t RECORDS = 100000;
  const auto started = [&] {
    PD_BSON_ITERATOR it = new_iterator();
    it.iterator_start(doc);
    return it;
  };
  struct CASE {
    const char* name;
    std::function<void()> walk_all;
  };
  const CASE cases[] = {
      {"records of a C array",
       [&] {
         void* block = std::calloc(RECORDS, PD_BSON_ITERATOR::C_SIZE);
         const NM_CLASS_POINTER<PD_BSON_ITERATOR> records =
             nm_class_pointer_at<PD_BSON_ITERATOR>(block);
         for (int32_t i = 0; i < RECORDS; ++i) {
           PD_BSON_ITERATOR it = records.item_at(i);
           it.iterator_start(doc);
           ASSERT_EQ(16, it.iterator_advance());
           ASSERT_EQ(16, it.iterator_advance());
         }
         std::free(block);
       }},
      {"malloc'd records freed with free()",
       [&] {
         for (int32_t i = 0; i < RECORDS; ++i) {
           void* record = std::malloc(PD_BSON_ITERATOR::C_SIZE);
           PD_BSON_ITERATOR it;
           it.make_from_pointer(record);
           it.iterator_start(doc);
           ASSERT_EQ(16, it.iterator_advance());
           std::free(record);
         }
       }},
      {"started temporaries assigned to one object",
       [&] {
         PD_BSON_ITERATOR it = new_iterator();
         for (int32_t i = 0; i < RECORDS; ++i) {
           it = started();
           ASSERT_EQ(16, it.iterator_advance());
         }
       }},
  };
  started();  // the document's range
  const int32_t live = PD_BSON_ITERATOR::live_range_count();
  const int32_t entries = PD_BSON_ITERATOR::range_entry_count();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    c.walk_all();
    EXPECT_EQ(live, PD_BSON_ITERATOR::live_range_count());
    EXPECT_EQ(entries, PD_BSON_ITERATOR::range_entry_count());
  }
}

// C assignment on iterator records: every assignment writes the source's 8 bytes into the
// record the target designates, which stays the same record, and the walks of the source and
// the target go on apart.
TEST(IteratorAssignment, WritesIntoTheRecordTheTargetDesignates) {
  EXACT_BLOCK bytes(
      document(int32_element("a", 1) + int32_element("b", 2) + int32_element("c", 3)));
  // An owner started and stepped onto "b".
  const auto on_b = [&] {
    PD_BSON_ITERATOR it = new_iterator();
    it.iterator_start_at_buffer(bytes.bounded());
    it.iterator_advance();
    it.iterator_advance();
    return it;
  };
  // Checks that `target`, over `record`, now reads "b" and steps to "c" while `source` stays.
  const auto expect_apart = [](PD_BSON_ITERATOR& target, const void* record,
                               PD_BSON_ITERATOR& source) {
    EXPECT_EQ(record, target.internal_c_pointer);
    EXPECT_EQ("b", key_of(target));
    EXPECT_EQ(16, target.iterator_advance());
    EXPECT_EQ(3, target.value_as_int());
    EXPECT_EQ("b", key_of(source));
    EXPECT_EQ(2, source.value_as_int());
  };
  struct CASE {
    const char* name;
    std::function<void()> run;
  };
  const CASE cases[] = {
      {"s = *q, q at another record",
       [&] {
         PD_BSON_ITERATOR t = on_b();
         PD_BSON_ITERATOR s = new_iterator();
         s.iterator_start_at_buffer(bytes.bounded());
         const void* record = s.internal_c_pointer;
         const NM_CLASS_POINTER<PD_BSON_ITERATOR> q = t.as_class_pointer();
         s = q.item();
         EXPECT_TRUE(s.is_allocated_memory);
         expect_apart(s, record, t);
       }},
      {"e = *pa; e advances",
       [&] {
         PD_BSON_ITERATOR t = on_b();
         const NM_CLASS_POINTER<PD_BSON_ITERATOR> pa = t.as_class_pointer();
         PD_BSON_ITERATOR e = new_iterator();
         const void* record = e.internal_c_pointer;
         e = pa.item();
         expect_apart(e, record, t);
         PD_BSON_ITERATOR through_pa = pa.item();
         EXPECT_EQ("b", key_of(through_pa));
       }},
      {"s = *&s",
       [&] {
         PD_BSON_ITERATOR s = on_b();
         const void* record = s.internal_c_pointer;
         const NM_CLASS_POINTER<PD_BSON_ITERATOR> p = s.as_class_pointer();
         s = p.item();
         EXPECT_EQ(record, s.internal_c_pointer);
         EXPECT_TRUE(s.is_allocated_memory);
         EXPECT_EQ("b", key_of(s));
         PD_BSON_ITERATOR t = on_b();
         t.iterator_advance();
         s = t;
         PD_BSON_ITERATOR through_p = p.item();
         EXPECT_EQ("c", key_of(through_p));
       }},
      {"p[1] = p[0] in a C array of records",
       [&] {
         void* block = std::calloc(2, PD_BSON_ITERATOR::C_SIZE);
         const NM_CLASS_POINTER<PD_BSON_ITERATOR> p = nm_class_pointer_at<PD_BSON_ITERATOR>(block);
         p.item_at(0).iterator_start_at_buffer(bytes.bounded());
         p.item_at(0).iterator_advance();
         p.item_at(0).iterator_advance();
         p.item_at(1) = p.item_at(0);
         EXPECT_EQ(0, std::memcmp(block, static_cast<char*>(block) + PD_BSON_ITERATOR::C_SIZE,
                                  PD_BSON_ITERATOR::C_SIZE));
         PD_BSON_ITERATOR first = p.item_at(0);
         PD_BSON_ITERATOR second = p.item_at(1);
         expect_apart(second, static_cast<char*>(block) + PD_BSON_ITERATOR::C_SIZE, first);
         std::free(block);
       }},
      {"a move from an owner and from a borrower",
       [&] {
         PD_BSON_ITERATOR s = new_iterator();
         const void* record = s.internal_c_pointer;
         s = on_b();
         PD_BSON_ITERATOR t = on_b();
         expect_apart(s, record, t);
         PD_BSON_ITERATOR u = new_iterator();
         const void* u_record = u.internal_c_pointer;
         u = std::move(t.as_class_pointer().item());
         expect_apart(u, u_record, t);
         // A moved-from owner designates nothing and reads as ended.
         PD_BSON_ITERATOR moved = on_b();
         PD_BSON_ITERATOR v = new_iterator();
         v = std::move(moved);
         EXPECT_EQ(nullptr, moved.internal_c_pointer);
         EXPECT_EQ(0, moved.element_type_code());
         EXPECT_EQ(0, moved.iterator_advance());
         EXPECT_EQ("b", key_of(v));
       }},
      {"a record and a view after dispose",
       [&] {
         PD_BSON_ITERATOR record = on_b();
         PD_BSON_ITERATOR over = on_b();
         PD_BSON_ITERATOR view = over.as_class_pointer().item();
         for (PD_BSON_ITERATOR* gone : {&record, &view}) {
           gone->dispose();
           EXPECT_EQ(nullptr, gone->internal_c_pointer);
           EXPECT_EQ(0, gone->element_type_code());
           EXPECT_EQ(0, gone->iterator_advance());
           PD_BSON_ITERATOR t = on_b();
           *gone = t;
           EXPECT_NE(nullptr, gone->internal_c_pointer);
           EXPECT_NE(t.internal_c_pointer, gone->internal_c_pointer);
           EXPECT_TRUE(gone->is_allocated_memory);
           expect_apart(*gone, gone->internal_c_pointer, t);
         }
         EXPECT_EQ("b", key_of(over));
       }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}
