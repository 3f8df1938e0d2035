#include "pkg/testhold/testhold.h"

#include <utility>

namespace testhold {
namespace {

Hook& Current() {
  static Hook hook;
  return hook;
}

}  // namespace

void SetHook(Hook hook) { Current() = std::move(hook); }

void Reached(std::string_view point, std::string_view path) {
  if (const Hook& hook = Current()) hook(point, path);
}

}  // namespace testhold
