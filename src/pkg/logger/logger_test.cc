/*
 * Tests the shape of the time prefix and of whole lines. Both tests change process-wide settings
 * and set them back before they end, so that later tests find the defaults.
 */
#include "pkg/logger/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace logger {
namespace {

TEST(PrefixTest, DateTimePrefixHasMicrosecondsOrSecondsAsChosen) {
  const std::regex micros(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )");
  const std::regex seconds(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_match(DateTimePrefix(), micros)) << DateTimePrefix();
  SetTimeToTheSecond(true);
  const std::string chosen = DateTimePrefix();
  SetTimeToTheSecond(false);
  EXPECT_TRUE(std::regex_match(chosen, seconds)) << chosen;
  EXPECT_TRUE(std::regex_match(DateTimePrefix(), micros)) << DateTimePrefix();
}

TEST(PrefixTest, LinesCarryThePrefixAndOneLineBreak) {
  std::string written;
  SetSink([&written](std::string_view line) { written.append(line); });
  SetPrefix([] { return std::string("pid:7 "); });
  Print("hello");
  Print("ends\n");
  // The sink refers to the local string, so it has to go before the test returns.
  SetSink(nullptr);
  SetPrefix(DateTimePrefix);
  EXPECT_EQ(written, "pid:7 hello\npid:7 ends\n");
}

}  // namespace
}  // namespace logger
