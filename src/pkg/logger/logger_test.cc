#include "pkg/logger/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace logger {
namespace {

TEST(PrefixTest, DateTimePrefixesDifferOnlyInTheFractionOfTheSecond) {
  const std::regex seconds(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  const std::regex micros(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )");
  EXPECT_TRUE(std::regex_match(DateTimeSecondsPrefix(), seconds)) << DateTimeSecondsPrefix();
  EXPECT_TRUE(std::regex_match(DateTimePrefix(), micros)) << DateTimePrefix();
}

TEST(PrefixTest, LinesCarryTheChosenPrefix) {
  std::string written;
  SetSink([&written](std::string_view line) { written.append(line); });
  SetPrefix([] { return std::string("pid:7 ") + DateTimeSecondsPrefix(); });
  Print("hello");
  SetSink(nullptr);
  SetPrefix(DateTimePrefix);
  EXPECT_TRUE(std::regex_match(written, std::regex(R"(pid:7 \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)")))
      << written;
}

}  // namespace
}  // namespace logger
