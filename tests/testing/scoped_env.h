// Sets (or, with nullopt, unsets) an environment variable for the life of the
// object, restoring the previous value at the end.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/env.h"

namespace testing_support {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), saved_(platform::Getenv(name_)) {
    Set(value);
  }
  ~ScopedEnv() { Set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      platform::Setenv(name_, *value);
    } else {
      platform::Unsetenv(name_);
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testing_support
