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

namespace {

// Empty documents nested `levels` deep under the key "" (7 bytes a level), each in the
// only element of the one above.
std::string nested_empty_documents(int32_t levels) {
  std::string bytes;
  for (int32_t level = levels; level > 0; --level) bytes += le32(5 + 7 * level) + std::string("\x03\0", 2);
  return bytes + document("") + std::string(static_cast<size_t>(levels), '\0');
}

// The lines of a document of nested empty documents printed down to `printed` levels.
std::string nested_lines(int32_t printed) {
  std::string out;
  for (int32_t level = 0; level < printed; ++level) out += std::string(level + 1, '\t') + " : 3 \t \n";
  return out + std::string(printed, '\n');
}

}  // namespace

TEST(Printer, NestingIsPrintedWithoutRecursion) {
  // 900 levels print whole; the walks of the enclosing documents wait on the printer's own
  // stack, which grows through the allocation hooks.
  EXACT_BLOCK block(nested_empty_documents(900));
  const OUTPUT output = printed(block.bounded());
  EXPECT_EQ(nested_lines(900), output.out);
  EXPECT_EQ("", output.err);
}

TEST(Printer, NestingBeyondAThousandLevelsIsReportedNotPrinted) {
  // 50,000 levels (350 KB, inside any size limit a server announces) would overflow the C
  // stack of a recursive printer; here the first 1000 print, the rest is reported once, and
  // printing goes on after the element that holds it.
  const std::string deep = nested_empty_documents(50000);
  ASSERT_EQ(350005u, deep.size());
  EXACT_BLOCK block(document(element(0x03, "deep", deep) + int32_element("after", 7)));
  PD_BSON record = nm_new_struct<PD_BSON>();
  P_SRC_BSON_STATIC().adopt_finished_data(record.as_class_pointer(), block.unbounded());
  const OUTPUT output = captured_output([&] { record.print_document(); });
  std::string expected = "\tdeep : 3 \t \n";
  for (int32_t level = 1; level < 1000; ++level) expected += std::string(level + 1, '\t') + " : 3 \t \n";
  // The newline of the innermost element printed, then one per enclosing element.
  expected += std::string(1001, '\t') + " : 3 \t \n" + std::string(1001, '\n');
  expected += "\tafter : 16 \t 7\n";
  EXPECT_EQ(expected, output.out);
  EXPECT_EQ("document nested deeper than 1000 levels: not printed\n", output.err);
}

TEST(Printer, NestedScopesCountAsNesting) {
  // Scopes print from depth 0, so only the count of nested documents bounds them: a code with
  // scope whose scope holds a code with scope, 1500 times.
  std::string scope = document("");
  for (int32_t level = 0; level < 1500; ++level) {
    const std::string code = text_value("f");
    const std::string value = le32(static_cast<int32_t>(4 + code.size() + scope.size())) + code + scope;
    scope = document(element(0x0F, "c", value));
  }
  EXACT_BLOCK block(scope);
  const OUTPUT output = printed(block.bounded());
  EXPECT_EQ("document nested deeper than 1000 levels: not printed\n", output.err);
  // 1001 code lines (the outermost and 1000 nested), each scope's line starting on its parent's.
  const std::string line = "c : 15 \t BSON_CODE_W_SCOPE: f\n\t SCOPE: \t";
  std::string expected = "\t";
  for (int32_t level = 0; level < 1000; ++level) expected += line;
  expected += "c : 15 \t BSON_CODE_W_SCOPE: f\n\t SCOPE: \n" + std::string(1000, '\n');
  EXPECT_EQ(expected, output.out);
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
