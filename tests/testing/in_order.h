// Test helper: texts that must appear in a list of lines (a log, a program's
// output) one after the other.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// Each text in `expected` is found in a line of `lines`, in this order (one
// line per text, each after the line of the text before). On failure, names
// the first text not found and prints the lines.
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& text : expected) {
    at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
    if (at == lines.end()) {
      return ::testing::AssertionFailure() << "no \"" << text << "\" (in this order) in\n"
                                           << ::testing::PrintToString(lines);
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
