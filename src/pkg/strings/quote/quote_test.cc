/*
 * Compares Quote with exact expected texts for letter and numeric escapes, multi-byte characters
 * that are kept, and malformed UTF-8.
 */
#include "pkg/strings/quote/quote.h"

#include <gtest/gtest.h>

namespace quote {
namespace {

TEST(QuoteTest, EscapesWhatCouldEndTheQuotesAddALineOrHideBytes) {
  // The row with an embedded zero states its length, 5, because a view made from the plain literal
  // would stop at the zero and lose the x.
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {R"(Software\X)", R"("Software\\X")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"\xC3\xA4 \xE2\x82\xAC", "\"\xC3\xA4 \xE2\x82\xAC\""},
      {"tab\there", R"("tab\there")"},
      {"a\nb\rc", R"("a\nb\rc")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string_view("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"del\x7f", R"("del\x7f")"},
      {"next\xC2\x85line", R"("next\u0085line")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"cut\xE2\x82", R"("cut\xe2\x82")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace quote
