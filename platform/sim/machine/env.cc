#include "platform/env.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/wintext/wintext.h"

extern char** environ;

namespace platform {
namespace {

std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

// Names of the set variables equal to `name` as Windows compares names.
std::vector<std::string> FoldedMatches(std::string_view name) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Windows keeps hidden per-drive variables ("=C:=C:\x"); skip a leading '='.
    if (eq == 0) eq = entry.find('=', 1);
    if (eq == std::string_view::npos) continue;
    if (wintext::EqualFold(entry.substr(0, eq), name)) out.emplace_back(entry.substr(0, eq));
  }
  return out;
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> Getenv(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  std::lock_guard lock(EnvMutex());
  std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  for (const auto& other : FoldedMatches(name)) {
    if (const char* v = std::getenv(other.c_str())) return std::string(v);
  }
  return std::nullopt;
}

std::string GetenvOrEmpty(std::string_view name) { return Getenv(name).value_or(""); }

void Setenv(std::string_view name, std::string_view value) {
  if (!ValidName(name)) return;
  std::lock_guard lock(EnvMutex());
  // One variable per name regardless of case, as on Windows: a variable whose
  // name differs only in case is replaced.
  for (const auto& other : FoldedMatches(name)) ::unsetenv(other.c_str());
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void Unsetenv(std::string_view name) {
  if (!ValidName(name)) return;
  std::lock_guard lock(EnvMutex());
  for (const auto& other : FoldedMatches(name)) ::unsetenv(other.c_str());
}

}  // namespace platform
