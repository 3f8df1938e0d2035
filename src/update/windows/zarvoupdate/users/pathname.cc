/*
 * Turns the path component check's answer into a Status: a reason becomes an error quoting the
 * name, no reason means success.
 */
#include "update/windows/zarvoupdate/users/pathname.h"

#include <fmt/format.h>

#include "pkg/path/pathtext/component.h"
#include "pkg/strings/quote/quote.h"

namespace users {

errors::Status CheckNameIsPathComponent(std::string_view name) {
  if (auto bad = pathtext::WhyNotOneComponent(name)) {
    return errors::Failf("account name {} is not one path component: {}", quote::Quote(name), *bad);
  }
  return {};
}

}  // namespace users
