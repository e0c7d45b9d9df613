// The document printer: the exact output for documents that python3-bson encodes, nesting,
// malformed documents, and the fatal path of an unknown type.
#include <cstdint>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bson_bytes.h"
#include "captured_output.h"
#include "bson_reader_fixtures.h"
#include "hostile_documents.h"
#include "p_src_bson_static.h"
#include "pd_bson.h"
#include "pd_bson_iterator.h"

using namespace bson_bytes;

namespace {

using OUTPUT = CAPTURED_OUTPUT;

OUTPUT printed(const NM_INTEGER_8_POINTER& data, int32_t depth = 0) {
  PD_BSON printer = nm_new_struct<PD_BSON>();
  return captured_output([&] { printer.print_raw_document(data, depth); });
}

}  // namespace

TEST(Printer, PythonEncodedDocumentsPrintExactly) {
  for (const PRINTED_FIXTURE& fixture : printed_fixtures()) {
    SCOPED_TRACE(fixture.name);
    EXACT_BLOCK block(from(fixture.bytes));
    const OUTPUT output = printed(block.bounded());
    EXPECT_EQ(fixture.out, output.out);
    EXPECT_EQ(fixture.err, output.err);
    // Given by an address of unknown extent, the declared length bounds the walk alone.
    EXPECT_EQ(fixture.out, printed(block.unbounded()).out);
  }
}

TEST(Printer, PrintDocumentPrintsTheRecordsBuffer) {
  const PRINTED_FIXTURE& demo = printed_fixtures()[1];
  ASSERT_STREQ("demo", demo.name);
  EXACT_BLOCK block(from(demo.bytes));
  PD_BSON record = nm_new_struct<PD_BSON>();
  P_SRC_BSON_STATIC().adopt_finished_data(record.as_class_pointer(), block.unbounded());
  EXPECT_EQ(demo.out, captured_output([&] { record.print_document(); }).out);

  // A record without a document prints nothing.
  record.set_buffer(nm_null<NM_INTEGER_8_POINTER>());
  EXPECT_EQ("", captured_output([&] { record.print_document(); }).out);
}

TEST(Printer, DepthIndentsEveryLine) {
  EXACT_BLOCK block(document(int32_element("a", 1) + element(0x08, "t", "\x02")));
  EXPECT_EQ("\t\t\ta : 16 \t 1\n\t\t\tt : 8 \t true\n", printed(block.bounded(), 2).out);
  EXPECT_EQ("a : 16 \t 1\nt : 8 \t true\n", printed(block.bounded(), -1).out);
  EXPECT_EQ("a : 16 \t 1\nt : 8 \t true\n", printed(block.bounded(), -5).out);
}

TEST(Printer, HostileDocumentsPrintUpToTheirFirstMalformedElement) {
  for (const HOSTILE_DOCUMENT& hostile : hostile_documents()) {
    SCOPED_TRACE(hostile.name);
    EXACT_BLOCK block(hostile.bytes);
    const OUTPUT output = printed(block.bounded());
    EXPECT_EQ(hostile.printed, output.out);
    EXPECT_EQ("", output.err);
  }
}

TEST(Printer, DocumentInsideADeclaredRegionIsNotReadPastIt) {
  // A reply whose one document claims more bytes than the reply has.
  std::string bytes = document(int32_element("a", 1) + element(0x02, "s", text_value("long text")));
  bytes.replace(0, 4, le32(64));
  EXACT_BLOCK reply(bytes.substr(0, 14));
  PD_BSON_ITERATOR::declare_readable_region(reply.bounded());
  PD_BSON record = nm_new_struct<PD_BSON>();
  P_SRC_BSON_STATIC().adopt_finished_data(record.as_class_pointer(), reply.unbounded());
  EXPECT_EQ("\ta : 16 \t 1\n", captured_output([&] { record.print_document(); }).out);
  PD_BSON_ITERATOR::withdraw_readable_region(reply.bounded());
}

// A type the printer cannot print is reported on the standard error stream; when the iterator
// does not know it either, the step past it ends the process.
TEST(PrinterDeathTest, UnknownTypeEndsTheProcessAfterTheComplaint) {
  for (const UNKNOWN_TYPE_FIXTURE& fixture : unknown_type_fixtures()) {
    SCOPED_TRACE(fixture.name);
    EXACT_BLOCK block(from(fixture.bytes));
    PD_BSON printer = nm_new_struct<PD_BSON>();
    const std::string code = std::to_string(fixture.type_code);
    EXPECT_EXIT(printer.print_raw_document(block.bounded(), 0), testing::ExitedWithCode(251),
                testing::Eq("can't print type : " + code + "\nerror: unknown type: " + code + "\n"));
  }
}
