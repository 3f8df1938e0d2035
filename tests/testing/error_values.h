// Checks of error values that modules make at start-up: their texts, whether
// they carry a call stack, and that each is its own identity for `Is`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace testing_support {

struct ErrorValue {
  const char* name;
  const errors::Error& error;
  std::string text;
  bool with_stack;
};

// Each value has its text, and a recorded call stack exactly when
// `with_stack`.
inline void ExpectTextsAndStacks(const std::vector<ErrorValue>& values) {
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.error.Message(), v.text);
    EXPECT_EQ(!v.error.StackTrace().empty(), v.with_stack);
  }
}

// Each value is found through wrapping, but not by a new error with its text
// nor by any other value of the list (entries that are one object excepted).
inline void ExpectDistinctIdentities(const std::vector<ErrorValue>& values) {
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.error.Wrap("outer").Wrap("outermost").Is(v.error));
    EXPECT_FALSE(errors::Error(v.text).Is(v.error)) << "a new error with the same text";
    for (const auto& other : values) {
      if (&other.error == &v.error) continue;
      EXPECT_FALSE(v.error.Is(other.error)) << other.name;
    }
  }
}

}  // namespace testing_support
