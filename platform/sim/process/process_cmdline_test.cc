/*
 * Checks that BuildCommandLine and SplitCommandLine are inverses and that each follows the Windows
 * rules by itself. The round trip alone would miss a mistake made alike on both sides, so two
 * tables also pin the exact text built and the exact arguments split from given lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::process {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, NastyArgumentsRoundTrip) {
  const Args nasty = {
      "",
      " ",
      "plain",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"",
      "\"\"",
      "\\",
      "\\\\",
      "trailing\\",
      "trailing with blank\\",
      "trailing with blank\\\\",
      "back\\\"quote",
      "back\\\\\"quote",
      "\\\\server\\share\\x",
      "C:\\Program Files\\Zarvo\\",
      "--flag=value with blank",
      "ünïcödé ✓",
      "a\"b c\"d",
      "\\\"\\\"",
  };
  for (const auto& arg : nasty) {
    // The argument stands between two others, so a quoting mistake that swallows or splits a
    // neighbour shows up too.
    Args args = {"C:\\Program Files\\Zarvo\\ZarvoUpdate.exe", arg, "after"};
    auto line = BuildCommandLine(args);
    EXPECT_EQ(SplitCommandLine(line), args) << "argument [" << arg << "] as " << line;
  }
  Args all = {"prog.exe"};
  all.insert(all.end(), nasty.begin(), nasty.end());
  EXPECT_EQ(SplitCommandLine(BuildCommandLine(all)), all);
}

TEST(CommandLineTest, BuildQuotesOnlyWhereWindowsNeedsIt) {
  struct Case {
    Args args;
    std::string line;
  };
  // A trailing backslash is doubled only when the argument is quoted, since it then stands before
  // the closing quote. In the last case the one backslash before the quote becomes two and a third
  // escapes the quote.
  const Case cases[] = {
      {{}, ""},
      {{"a.exe"}, "a.exe"},
      {{"C:\\Program Files\\a.exe", "x"}, "\"C:\\Program Files\\a.exe\" x"},
      {{"a.exe", ""}, "a.exe \"\""},
      {{"a.exe", "two words"}, "a.exe \"two words\""},
      {{"a.exe", "C:\\dir with blank\\"}, "a.exe \"C:\\dir with blank\\\\\""},
      {{"a.exe", "C:\\plain\\"}, "a.exe C:\\plain\\"},
      {{"a.exe", "say \"hi\""}, "a.exe \"say \\\"hi\\\"\""},
      {{"a.exe", "x\\\"y"}, "a.exe x\\\\\\\"y"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildCommandLine(c.args), c.line);
}

TEST(CommandLineTest, SplitFollowsCommandLineToArgvW) {
  struct Case {
    std::string line;
    Args args;
  };
  // Backslashes count only before a quote: three and a quote give one backslash and a literal
  // quote. For four quotes in a row, the first opens, the third is literal and resets the count,
  // and the fourth opens again, leaving a single quote as the argument.
  const Case cases[] = {
      {"", {}},
      {"a.exe", {"a.exe"}},
      {"\"C:\\Program Files\\a.exe\" -x", {"C:\\Program Files\\a.exe", "-x"}},
      // The program name is taken verbatim: backslashes are not escapes there.
      {"C:\\dir\\a.exe\\ b", {"C:\\dir\\a.exe\\", "b"}},
      {"a.exe  one\t two   ", {"a.exe", "one", "two"}},
      {"a.exe \"\"", {"a.exe", ""}},
      {"a.exe a\\\\b", {"a.exe", "a\\\\b"}},
      {"a.exe a\\\\\\\"b", {"a.exe", "a\\\"b"}},
      {"a.exe \"a\\\\\" b", {"a.exe", "a\\", "b"}},
      {"a.exe \"a b\"c", {"a.exe", "a bc"}},
      // A doubled quote inside quotes is a literal quote (CommandLineToArgvW).
      {"a.exe \"a\"\"b\"", {"a.exe", "a\"b"}},
      {"a.exe \"\"\"\"", {"a.exe", "\""}},
      {"a.exe \"unterminated arg", {"a.exe", "unterminated arg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace platform::process
