/*
 * Turns service names into record file names and paths. Lower gives the spelling used on disk,
 * CheckName refuses names that could not be one file in a folder, and Join builds the path. Join
 * does not check its name, so callers run CheckName first when the name comes from outside.
 */
#include "pkg/process/servicediscovery/names.h"

#include <algorithm>

#include "pkg/path/pathtext/unicodetext.h"
#include "pkg/strings/quote/quote.h"

namespace servicediscovery::internal {

std::string Lower(std::string_view text) { return pathtext::ToLower(text); }

errors::Status CheckName(std::string_view name) {
  constexpr std::string_view kRefused = "\\/:*?\"<>|";
  // The cast matters where char is signed: the UTF-8 bytes of "Ä" would be negative and count as
  // control characters.
  const bool control = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (name.empty() || name == "." || name == ".." || control || name.find_first_of(kRefused) != std::string_view::npos) {
    return errors::Failf("invalid service name {}", quote::Quote(name));
  }
  return {};
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  std::replace(out.begin(), out.end(), '/', '\\');
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  // An empty folder gives the bare name. A folder of separators alone has been cut to one "\",
  // which gets no second one.
  if (out.empty()) return std::string(name);
  if (out.back() != '\\') out.push_back('\\');
  out.append(name);
  return out;
}

}  // namespace servicediscovery::internal
