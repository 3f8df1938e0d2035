#include "pkg/strings/quote/quote.h"

#include <gtest/gtest.h>

namespace quote {
namespace {

TEST(QuoteTest, EscapesBackslashesAndQuotesOnly) {
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {R"(Software\X)", R"("Software\\X")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"tab\there", "\"tab\there\""},
      {"\xC3\xA4", "\"\xC3\xA4\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace quote
