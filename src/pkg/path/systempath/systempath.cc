/*
 * Finds system folders by asking Windows first and falling back to environment variables, or to a
 * fixed path for ProgramData. AppData and ProgramData go through WithFallback, while Desktop has
 * its own fallback because it must append a folder to the profile. Both routes use TryKnownFolder,
 * which logs a failed query and calls KnownFolder, where COM is set up and exceptions become
 * errors. Every path found passes through localpath::NewFromPublicString.
 */
#include "pkg/path/systempath/systempath.h"

#include <exception>
#include <string_view>

#include "pkg/logger/logger.h"
#include "platform/env.h"

namespace systempath {

using localpath::LPath;

namespace {

// Balances a successful CoInitializeEx (S_OK or S_FALSE) on every way out.
class ComScope {
 public:
  ComScope() {
    const platform::HRESULT hr =
        platform::CoInitializeEx(platform::kCoinitApartmentThreaded | platform::kCoinitDisableOle1Dde);
    initialised_ = hr == platform::kS_OK || hr == platform::kS_FALSE;
  }
  ~ComScope() {
    // S_FALSE also adds to the thread's COM count and needs its own release. A failed call, such
    // as one for a different mode, added nothing, and releasing then would undo someone else's
    // initialisation.
    if (initialised_) platform::CoUninitialize();
  }
  // A copy would release the same initialisation twice.
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_ = false;
};

errors::Result<LPath> Query(platform::KnownFolderId id) {
  ZARVO_ASSIGN_OR_RETURN(auto folder, platform::SHGetKnownFolderPath(id));
  return localpath::NewFromPublicString(folder);
}

// The known folder when the query gives one. nullopt otherwise, after the
// fallback line when the query failed.
std::optional<LPath> TryKnownFolder(platform::KnownFolderId id, std::string_view name) {
  auto folder = KnownFolder(id);
  if (!folder) {
    logger::Printf("known folder fallback for {}: {}", name, folder.error());
    return std::nullopt;
  }
  // An empty answer also leads to the fallback, but without a log line, as there is no error to
  // report.
  if (folder->IsEmpty()) return std::nullopt;
  return *std::move(folder);
}

// Known folder, then the variable, then the fixed path when there is one.
errors::Result<LPath> WithFallback(platform::KnownFolderId id, std::string_view variable,
                                   std::optional<std::string_view> fixed) {
  if (auto folder = TryKnownFolder(id, variable)) return *std::move(folder);
  const std::string value = platform::GetenvOrEmpty(variable);
  // A variable that is set but empty counts as missing. A value that cannot be converted returns
  // its error and does not move on to the fixed path.
  if (!value.empty()) return localpath::NewFromPublicString(value);
  if (fixed) return localpath::NewFromPublicString(*fixed);
  return errors::Failf("{} is not set", variable);
}

}  // namespace

errors::Result<LPath> KnownFolder(std::optional<platform::KnownFolderId> id) {
  if (!id) return errors::Failf("folderID is nil");
  // Declared outside the try block, so COM stays initialised until the query has returned or its
  // exception has been handled.
  ComScope com;
  try {
    return Query(*id);
  } catch (const std::exception& e) {
    return errors::Failf("KnownFolderPath panic: {}", e.what());
  } catch (...) {
    return errors::Failf("KnownFolderPath panic: unknown exception");
  }
}

errors::Result<LPath> AppData() {
  return WithFallback(platform::KnownFolderId::RoamingAppData, "APPDATA", std::nullopt);
}

errors::Result<LPath> ProgramData() {
  return WithFallback(platform::KnownFolderId::ProgramData, "PROGRAMDATA", "C:\\ProgramData");
}

errors::Result<LPath> Desktop() {
  // The name serves only the log line here; the variable read below is a different one.
  if (auto folder = TryKnownFolder(platform::KnownFolderId::Desktop, "Desktop")) return *std::move(folder);
  const std::string profile = platform::GetenvOrEmpty("USERPROFILE");
  if (profile.empty()) return errors::Failf("could not determine user profile path");
  ZARVO_ASSIGN_OR_RETURN(auto home, localpath::NewFromPublicString(profile));
  return home.Join("Desktop");
}

}  // namespace systempath
