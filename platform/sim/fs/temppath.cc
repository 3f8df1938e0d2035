// GetTempPath and GetTempPath2 for the simulated account of the process.
#include "platform/temppath.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "fs/winpath.h"

namespace platform {

namespace {

// Adds a closing backslash only where there is none, so "D:\t\" stays as it is.
std::string WithSeparator(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

}  // namespace

// TMP is asked first, then TEMP, then the account's profile.
errors::Result<std::string> GetTempPath() {
  for (const char* name : {"TMP", "TEMP"}) {
    auto value = Getenv(name);
    // A host value such as "/tmp" has no drive or share and is passed over, which gives the next
    // variable its turn.
    if (!value || !sim::SplitAbsolute(*value)) continue;
    auto full = fs::GetFullPathName(*value);
    if (full) return WithSeparator(*full);
  }
  auto id = CurrentIdentity();
  if (!id) return errors::Fail(id.error().Wrap("GetTempPath"));
  if (id->profile.empty()) return std::string("C:\\Windows\\Temp\\");
  return WithSeparator(id->profile + "\\AppData\\Local\\Temp");
}

errors::Result<std::string> GetTempPath2() {
  auto id = CurrentIdentity();
  if (!id) return errors::Fail(id.error().Wrap("GetTempPath2"));
  // Decided before GetTempPath reads the variables, so TMP and TEMP have no effect for this
  // account.
  if (id->IsSystem()) return std::string("C:\\Windows\\SystemTemp\\");
  return GetTempPath();
}

}  // namespace platform
