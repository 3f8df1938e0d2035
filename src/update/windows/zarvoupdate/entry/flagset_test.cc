/*
 * Checks the flag set through its public functions, mostly with tables of inputs and exact
 * results. Each parsing case gets new targets and a new FlagSet, so no value carries over from one
 * case to the next. Failures are compared by their full message, which fixes the wording that
 * users see.
 */
#include "update/windows/zarvoupdate/entry/flagset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace entry {
namespace {

// The text and number defaults are not zero values, so a flag set to an empty text can be told
// from one that was never set.
struct Values {
  bool b = false;
  std::string s = "default";
  std::int64_t n = 5;
};

// Holds the arguments, then the expected value of each target and the arguments that Parse must
// hand back.
struct ParseCase {
  std::vector<std::string> args;
  bool b;
  std::string s;
  std::int64_t n;
  std::vector<std::string> rest;
};

TEST(FlagSetParse, FlagFormsSetTheirTargetsAndStopBeforeTheFirstNonFlag) {
  // The rows go from no arguments through boolean, text and number forms to the ways parsing
  // stops. "--" is swallowed, while "-" stays in the rest.
  const std::vector<ParseCase> cases = {
      {{}, false, "default", 5, {}},
      {{"-b"}, true, "default", 5, {}},
      {{"--b"}, true, "default", 5, {}},
      {{"-b=false"}, false, "default", 5, {}},
      {{"-b", "-b=0"}, false, "default", 5, {}},
      {{"-b=T"}, true, "default", 5, {}},
      {{"-b", "false"}, true, "default", 5, {"false"}},
      {{"-s", "x"}, false, "x", 5, {}},
      {{"--s=x=y"}, false, "x=y", 5, {}},
      {{"-s="}, false, "", 5, {}},
      {{"-s", "-b"}, false, "-b", 5, {}},
      {{"-s", ""}, false, "", 5, {}},
      {{"-n", "7", "-n", "-3"}, false, "default", -3, {}},
      {{"-n=0x1f"}, false, "default", 31, {}},
      {{"-b", "file", "-s", "x"}, true, "default", 5, {"file", "-s", "x"}},
      {{"-b", "--", "-s", "x"}, true, "default", 5, {"-s", "x"}},
      {{"-", "-b"}, false, "default", 5, {"-", "-b"}},
  };
  for (const auto& c : cases) {
    Values v;
    FlagSet flags;
    flags.Bool("b", &v.b, false);
    flags.String("s", &v.s, "default");
    flags.Int("n", &v.n, 5);
    // Names the failing row in the output, since the loop runs all of them in one test.
    const std::string shown = testing::PrintToString(c.args);
    auto rest = flags.Parse(c.args);
    ASSERT_TRUE(rest) << shown << ": " << rest.error().Message();
    EXPECT_EQ(*rest, c.rest) << shown;
    EXPECT_EQ(v.b, c.b) << shown;
    EXPECT_EQ(v.s, c.s) << shown;
    EXPECT_EQ(v.n, c.n) << shown;
  }
}

TEST(FlagSetParse, MalformedArgumentsFailWithTheirReason) {
  // The messages show the name without its dashes or value, so "-x" and "--x=1" give the same
  // text. A syntax error shows the argument as typed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-b", "-x", "-s", "y"}, "flag provided but not defined: -x"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=b"}, "bad flag syntax: -=b"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n="}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range"},
  };
  for (const auto& [args, message] : cases) {
    Values v;
    FlagSet flags;
    flags.Bool("b", &v.b, false);
    flags.String("s", &v.s, "default");
    flags.Int("n", &v.n, 5);
    auto rest = flags.Parse(args);
    ASSERT_FALSE(rest) << testing::PrintToString(args);
    EXPECT_EQ(rest.error().Message(), message);
    // A malformed argument must not pass for a request for help, which ends the program with 0
    // instead of 2.
    EXPECT_FALSE(rest.error().Is(kErrHelp));
  }
}

TEST(FlagSetParse, HelpIsAskedForByHAndHelpUnlessDefined) {
  // "-help=1" counts too, because the value is cut off before the name is looked up.
  for (const std::string arg : {"-h", "-help", "--h", "--help", "-help=1"}) {
    bool b = false;
    FlagSet flags;
    flags.Bool("b", &b, false);
    auto rest = flags.Parse(std::vector<std::string>{arg});
    ASSERT_FALSE(rest) << arg;
    EXPECT_TRUE(rest.error().Is(kErrHelp)) << arg;
  }
  // With a flag of that name defined, the lookup finds it first and "-help" is an ordinary
  // boolean.
  bool help = false;
  FlagSet flags;
  flags.Bool("help", &help, false);
  EXPECT_TRUE(flags.Parse(std::vector<std::string>{"-help"}));
  EXPECT_TRUE(help);
}

TEST(ParseIntTest, AcceptsSignsBasePrefixesAndSeparators) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // "010" is read as octal and gives 8. The two limits are included because the negative one has a
  // magnitude that is no valid positive number.
  const std::vector<std::pair<std::string, std::int64_t>> good = {
      {"0", 0},        {"-0", 0},       {"+5", 5},         {"4", 4},         {"010", 8},
      {"0o17", 15},    {"0B101", 5},    {"0x1F", 31},      {"0x_1f", 31},    {"1_000", 1000},
      {"-12", -12},    {"-9223372036854775808", kMin},     {"9223372036854775807", kMax},
  };
  for (const auto& [text, value] : good) {
    auto parsed = ParseInt(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, value) << text;
  }
  // The range errors come from two places: 9223372036854775808 fits in the unsigned magnitude and
  // is refused by ParseInt, while the 23-digit number already overflows in ParseMagnitude. In
  // "--1" only the first sign is removed, and the second is no digit.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "parse error"},     {"-", "parse error"},    {" 1", "parse error"},  {"1 ", "parse error"},
      {"08", "parse error"},   {"0x", "parse error"},   {"1__0", "parse error"}, {"_1", "parse error"},
      {"1_", "parse error"},   {"0x1g", "parse error"}, {"1.5", "parse error"}, {"--1", "parse error"},
      {"9223372036854775808", "value out of range"},   {"-9223372036854775809", "value out of range"},
      {"99999999999999999999999", "value out of range"},
  };
  for (const auto& [text, reason] : bad) {
    auto parsed = ParseInt(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().Message(), reason) << text;
  }
}

TEST(ParseBoolTest, KnowsTheTwelveSpellingsAndNothingElse) {
  // The fallback is the opposite of the expected value, so a failed parse and a wrong result both
  // break the expectation.
  for (const std::string yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(yes).value_or(false), true);
  for (const std::string no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(no).value_or(true), false);
  // Matching is exact: mixed case such as "tRUE" and a leading blank are refused.
  for (const std::string other : {"", "yes", "tRUE", "2", " true"}) EXPECT_FALSE(ParseBool(other)) << other;
}

TEST(FlagSetUsage, ListsFlagsByNameWithTypesHelpAndNonZeroDefaults) {
  bool ui = false;
  bool on = true;
  bool x = false;
  std::string usr;
  std::string mode;
  std::int64_t attempts = 0;
  std::int64_t limit = 0;
  // The flags are defined out of alphabetical order so that the expected text also proves the
  // sorting.
  FlagSet flags;
  flags.String("usr", &usr, "");
  flags.Bool("ui", &ui, false, "Show the progressbar");
  flags.Int("attempts", &attempts, 0);
  // The line break in the help text must be followed by the same indent, which puts "tries" under
  // "most".
  flags.Int("limit", &limit, 3, "most\ntries");
  flags.String("mode", &mode, "a b");
  flags.Bool("on", &on, true);
  flags.Bool("x", &x, false, "one letter");
  // Only "-x" keeps its help on the same line; "-ui" is one character too long. Defaults of 0,
  // false and empty text are not shown, and a flag without help still gets its indented line.
  EXPECT_EQ(flags.Usage("C:\\U.exe"),
            "Usage of C:\\U.exe:\n"
            "  -attempts int\n    \t\n"
            "  -limit int\n    \tmost\n    \ttries (default 3)\n"
            "  -mode string\n    \t (default \"a b\")\n"
            "  -on\n    \t (default true)\n"
            "  -ui\n    \tShow the progressbar\n"
            "  -usr string\n    \t\n"
            "  -x\tone letter\n");
}

}  // namespace
}  // namespace entry
