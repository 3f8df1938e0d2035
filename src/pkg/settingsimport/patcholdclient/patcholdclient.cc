/*
 * Finds the previously installed client of a brand and stops its processes and those of its setup
 * helper. The executable's path comes from the old app's registry key, and the helper is searched
 * for in the same folder, so a failed executable lookup fails both halves.
 */
#include "pkg/settingsimport/patcholdclient/patcholdclient.h"

#include <string>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/pathtext/unicodetext.h"
#include "pkg/proc/proc.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "whitelabels/whitelabel.h"

namespace patcholdclient {
namespace {

namespace registry = platform::registry;

// Accepts a UNC start or a drive letter, colon and separator. "C:app.exe" and "\app.exe" are
// refused because they depend on the current folder or drive.
bool IsAbsoluteText(std::string_view text) {
  if (text.starts_with("\\\\")) return true;
  const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return letter && text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

// Stops every process of the program that `find` names; `what` completes the
// log line and the error texts.
template <typename Find>
errors::Status Kill(Find&& find, std::string_view log_format, std::string_view path_error,
                    std::string_view kill_error) {
  auto path = find();
  if (!path) return errors::Fail(path.error().Wrap(path_error));
  // The format arrives as a parameter, so fmt cannot check it at compile time; it must fit one
  // argument, the path. The finished text is passed as data, so braces in a path are not read as
  // format fields.
  logger::Printf("{}", fmt::format(fmt::runtime(log_format), *path));
  if (auto killed = proc::KillProcesses({*path}); !killed) return errors::Fail(killed.error().Wrap(kill_error));
  return {};
}

}  // namespace

errors::Status KillPreviousAppIfRunning(const whitelabels::Whitelabel& brand) {
  auto client = Kill([&] { return GetOldClientExePath(brand); }, "Killing old client processes if running ({})",
                     "could not determine old client exe path", "could not kill old client processes");
  // Runs even if stopping the client failed, so that one failure does not leave the helper
  // untouched.
  auto helper = Kill([&] { return GetOldClientSetupHelperPath(brand); },
                     "Killing old setup helper processes if running ({})",
                     "could not determine old client setup helper path", "could not kill old setup helper processes");
  if (!client && !helper) {
    // The combined text names the helper's error first, although the client's error is the one
    // being wrapped.
    return errors::Fail(client.error().WrapAs(
        fmt::format("multiple errors: {}: {}", helper.error().Message(), client.error().Message())));
  }
  // At most one half has failed here, so this returns that failure, or success when there is none.
  if (!client) return client;
  return helper;
}

errors::Result<localpath::LPath> GetOldClientExePath(const whitelabels::Whitelabel& brand) {
  auto old = brand.OldAppConfig();
  if (!old) return errors::Failf("old app config is not available");
  ZARVO_ASSIGN_OR_RETURN(auto key, registry::Key::OpenKey(registry::HKLM, old->OldAppRegistryRoot(), registry::KEY_READ));
  auto text = key.GetStringValue("DisplayIcon");
  if (!text) return errors::Fail(text.error());
  // Text that is relative, does not convert to a path or names nothing on disk ends in the same
  // not-found error below. A relative path must not reach Stat, which could resolve it against the
  // working folder.
  if (IsAbsoluteText(*text)) {
    auto path = localpath::NewFromPublicString(*text);
    if (path && platform::fs::Stat(path->ToFilesystemPath())) return *path;
  }
  return errors::Fail(platform::Win32Error(platform::kErrorFileNotFound));
}

errors::Result<localpath::LPath> GetOldClientSetupHelperPath(const whitelabels::Whitelabel& brand) {
  ZARVO_ASSIGN_OR_RETURN(auto exe, GetOldClientExePath(brand));
  auto folder = exe.Dir();
  if (!folder) return errors::Failf("Could not find setup helper path");
  auto entries = files::ReadDir(*folder);
  // A folder that cannot be read gives the same error as one without a helper.
  if (entries) {
    for (const auto& entry : *entries) {
      // The first matching file in listing order wins. Lower-casing makes "SetupHelper.EXE" match,
      // while the returned path keeps the name as it is on disk.
      if ((entry.attributes & platform::fs::kAttributeDirectory) == 0 &&
          pathtext::ToLower(entry.name).ends_with("helper.exe")) {
        return folder->Join(entry.name);
      }
    }
  }
  return errors::Failf("Could not find setup helper");
}

}  // namespace patcholdclient
