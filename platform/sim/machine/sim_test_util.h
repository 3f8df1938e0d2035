// Small helpers shared by the simulation backend's tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::sim::testutil {

// The Win32 code of a failed result; nullopt when it succeeded.
template <typename T>
std::optional<std::uint32_t> CodeOf(const T& result) {
  if (result) return std::nullopt;
  return result.error().Code().value_or(0xFFFFFFFF);
}

// The error text of a failed result; "" when it succeeded.
template <typename T>
std::string TextOf(const T& result) {
  return result ? std::string() : result.error().Message();
}

// Changes the host's current folder while it lives.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace platform::sim::testutil
