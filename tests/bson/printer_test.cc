// The document printer: the exact output for documents that python3-bson encodes, nesting,
// malformed documents, and the fatal path of an unknown type.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bson/p_src_bson_static.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson_reader_fixtures.h"
#include "memory/nm_routine.h"
#include "memory/nm_routine_object.h"
#include "memory/nm_tuple.h"
#include "tests/bson/fixtures/hostile_documents.h"
#include "tests/support/bson_bytes.h"
#include "tests/support/captured_output.h"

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
  for (int32_t level = levels; level > 0; --level)
    bytes += le32(5 + 7 * level) + std::string("\x03\0", 2);
  return bytes + document("") + std::string(static_cast<size_t>(levels), '\0');
}

// The lines of a document of nested empty documents printed down to `printed` levels.
std::string nested_lines(int32_t printed) {
  std::string out;
  for (int32_t level = 0; level < printed; ++level)
    out += std::string(level + 1, '\t') + " : 3 \t \n";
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
  for (int32_t level = 1; level < 1000; ++level)
    expected += std::string(level + 1, '\t') + " : 3 \t \n";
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
    const std::string value =
        le32(static_cast<int32_t>(4 + code.size() + scope.size())) + code + scope;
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

namespace {

// One call of a printing hook as the hook saw it: the format, then each argument (a text
// argument as its text, a number as its decimal form).
std::string call_seen(const NM_TUPLE& arguments) {
  std::string call;
  for (int32_t i = 1; i <= arguments.count(); ++i) {
    if (i > 1) call += " | ";
    switch (arguments.kind(i)) {
      case NM_ITEM_KIND::REFERENCE:
        call += static_cast<const char*>(
            dynamic_cast<const NM_POINTER_BASE&>(*arguments.reference(i)).c_pointer);
        break;
      case NM_ITEM_KIND::INTEGER_32:
        call += std::to_string(arguments.value<int32_t>(i));
        break;
      case NM_ITEM_KIND::INTEGER_64:
        call += std::to_string(arguments.value<int64_t>(i));
        break;
      case NM_ITEM_KIND::REAL_64:
        call += std::to_string(arguments.value<double>(i));
        break;
      default:
        ADD_FAILURE() << "an argument of kind " << static_cast<int>(arguments.kind(i));
    }
  }
  return call;
}

// The printf hook replaced, for the life of the object, by a routine that records each call.
class RECORDED_PRINTF {
 public:
  RECORDED_PRINTF() : kept_(PD_BSON::printf_hook()->item) {
    PD_BSON::printf_hook()->item = std::make_shared<NM_ROUTINE>(
        nm_from_routine(nm_variadic_routine_object<int32_t(NM_INTEGER_8_POINTER)>(
            [this](const NM_TUPLE& arguments) {
              calls.push_back(call_seen(arguments));
              return 0;
            })));
  }
  ~RECORDED_PRINTF() { PD_BSON::printf_hook()->item = kept_; }
  RECORDED_PRINTF(const RECORDED_PRINTF&) = delete;
  RECORDED_PRINTF& operator=(const RECORDED_PRINTF&) = delete;

  std::vector<std::string> calls;

 private:
  std::shared_ptr<NM_ROUTINE> kept_;
};

}  // namespace

TEST(Printer, AReplacedPrintfHookSeesOneCallPerPiece) {
  // Every piece is one call with its format and its arguments, in order: the tabs one at a
  // time, the pieces without arguments (newline, null, scope) as a format alone, also when the
  // same document is printed again.
  const std::string code = text_value("f");
  const std::string scope = document(int32_element("x", 2));
  std::string id;
  for (char byte = 0; byte < 12; ++byte) id.push_back(static_cast<char>(byte * 17));
  EXACT_BLOCK block(
      document(element(0x07, "_id", id) +
               element(0x03, "sub", document(element(0x0A, "n", "") + element(0x08, "t", "\x01"))) +
               element(0x0F, "c",
                       le32(static_cast<int32_t>(4 + code.size() + scope.size())) + code + scope) +
               element(0x01, "d", f64(1.5)) + element(0x12, "l", le64(-1)) +
               element(0x02, "s", text_value("Ann"))));
  const std::vector<std::string> expected = {"\t",
                                             "%s : %d \t  | _id | 7",
                                             "%s | 00112233445566778899aabb",
                                             "\n",
                                             "\t",
                                             "%s : %d \t  | sub | 3",
                                             "\n",
                                             "\t",
                                             "\t",
                                             "%s : %d \t  | n | 10",
                                             "BSON_NULL",
                                             "\n",
                                             "\t",
                                             "\t",
                                             "%s : %d \t  | t | 8",
                                             "%s | true",
                                             "\n",
                                             "\n",
                                             "\t",
                                             "%s : %d \t  | c | 15",
                                             "BSON_CODE_W_SCOPE: %s | f",
                                             "\n\t SCOPE: ",
                                             "\t",
                                             "%s : %d \t  | x | 16",
                                             "%d | 2",
                                             "\n",
                                             "\n",
                                             "\t",
                                             "%s : %d \t  | d | 1",
                                             "%f | 1.500000",
                                             "\n",
                                             "\t",
                                             "%s : %d \t  | l | 18",
                                             "%lld | -1",
                                             "\n",
                                             "\t",
                                             "%s : %d \t  | s | 2",
                                             "%s | Ann",
                                             "\n"};
  PD_BSON printer = nm_new_struct<PD_BSON>();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RECORDED_PRINTF recorded;
    const OUTPUT output = captured_output([&] { printer.print_raw_document(block.bounded(), 0); });
    EXPECT_EQ("", output.out);
    EXPECT_EQ(expected, recorded.calls);
  }
}

// A type the printer cannot print is reported on the standard error stream; when the iterator
// does not know it either, the step past it ends the process.
TEST(PrinterDeathTest, UnknownTypeEndsTheProcessAfterTheComplaint) {
  for (const UNKNOWN_TYPE_FIXTURE& fixture : unknown_type_fixtures()) {
    SCOPED_TRACE(fixture.name);
    EXACT_BLOCK block(from(fixture.bytes));
    PD_BSON printer = nm_new_struct<PD_BSON>();
    const std::string code = std::to_string(fixture.type_code);
    EXPECT_EXIT(
        printer.print_raw_document(block.bounded(), 0), testing::ExitedWithCode(251),
        testing::Eq("can't print type : " + code + "\nerror: unknown type: " + code + "\n"));
  }
}
