#include "update/windows/zarvoupdate/users/pathname.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/path/pathtext/component.h"
#include "pkg/strings/quote/quote.h"

namespace users {
namespace {

std::optional<std::string> Bad(std::string_view name) {
  if (name.empty()) return std::string("empty");
  if (name == "." || name == "..") return std::string("a relative folder");
  if (name.find_first_of("\\/") != std::string_view::npos) return std::string("separator");
  if (auto bad = pathtext::BadCharacters(name)) return bad;
  return pathtext::BadComponent(name);
}

}  // namespace

errors::Status CheckNameIsPathComponent(std::string_view name) {
  if (auto bad = Bad(name)) {
    return errors::Failf("account name {} is not one path component: {}", quote::Quote(name), *bad);
  }
  return {};
}

}  // namespace users
