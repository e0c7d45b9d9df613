// PROGRAM_CONSOLE::read_line over a standard input stream of the test's own: the end of the
// input, and a failure while reading, which must not pass for the end of the input.
#include <gtest/gtest.h>

#include <iostream>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_platform.h"

namespace {

// A stream buffer that runs out of memory as soon as it is read, as std::getline does when the
// line outgrows what can be allocated.
class OutOfMemoryBuffer : public std::streambuf {
 protected:
  int_type underflow() override { throw std::bad_alloc(); }
};

// Puts `buffer` under std::cin for the life of the object.
class StandardInput {
 public:
  explicit StandardInput(std::streambuf* buffer) : old_(std::cin.rdbuf(buffer)) {}
  ~StandardInput() {
    std::cin.rdbuf(old_);
    std::cin.clear();
  }

 private:
  std::streambuf* old_;
};

TEST(ReadLineTest, LinesThenTheEndOfTheInput) {
  // (input, the lines read before read_line answers false)
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"\n", {""}},
      {"y\nAnn\r\n", {"y", "Ann\r"}},
      {"last without newline", {"last without newline"}},
  };
  for (const auto& [input, lines] : cases) {
    SCOPED_TRACE(input);
    std::istringstream text(input);
    StandardInput in(text.rdbuf());
    for (const std::string& line : lines) {
      ASSERT_TRUE(PROGRAM_CONSOLE::read_line());
      EXPECT_EQ(PROGRAM_CONSOLE::last_string(), line);
    }
    EXPECT_FALSE(PROGRAM_CONSOLE::read_line());
    EXPECT_EQ(PROGRAM_CONSOLE::last_string(), "");
    EXPECT_FALSE(PROGRAM_CONSOLE::read_line());  // the end stays the end
  }
}

TEST(ReadLineTest, NoMemoryWhileReadingIsNotTheEndOfTheInput) {
  OutOfMemoryBuffer buffer;
  StandardInput in(&buffer);
  EXPECT_THROW(PROGRAM_CONSOLE::read_line(), std::bad_alloc);
}

TEST(ReadLineDeathTest, NoMemoryWhileReadingEndsTheProgramAsAnyEscapedFailure) {
  // Escaping a noexcept function ends the process through the terminate handler, as escaping
  // main does in the program.
  EXPECT_EXIT(
      {
        OutOfMemoryBuffer buffer;
        std::cin.rdbuf(&buffer);
        [&]() noexcept { PROGRAM_CONSOLE::read_line(); }();
      },
      testing::ExitedWithCode(1), "^Unhandled exception: std::bad_alloc\n$");
}

}  // namespace
