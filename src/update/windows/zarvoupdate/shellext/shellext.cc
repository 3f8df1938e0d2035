// The entry sets, the DLL path and DoShellext.
#include "update/windows/zarvoupdate/shellext/shellext.h"

#include "pkg/logger/logger.h"
#include "pkg/report/trace/trace.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/verify/verify.h"
#include "whitelabels/current.h"

namespace shellext {
namespace {

using localpath::LPath;
using setup::ShellExtension;

// Builds one set from a name prefix. The GUIDs come from the brand alone, so the current and the
// old set differ in names but share their classes. The bool is overlay_icon: true for the three
// icons, false for the context menu.
std::vector<ShellExtension> EntrySet(const whitelabels::Whitelabel& brand, const std::string& prefix) {
  const auto& guids = brand.Config().windows_guids;
  return {{guids.updated_icon_uuid, true, prefix + "UpdatedIcon"},
          {guids.working_icon_uuid, true, prefix + "WorkingIcon"},
          {guids.error_icon_uuid, true, prefix + "ErrorIcon"},
          {guids.context_menu_uuid, false, prefix + "ContextMenu"}};
}

}  // namespace

std::vector<ShellExtension> GetShellextFor(const whitelabels::Whitelabel& brand) {
  return EntrySet(brand, brand.ShellextPrefix());
}

std::vector<ShellExtension> GetShellextOldFor(const whitelabels::Whitelabel& brand) {
  return EntrySet(brand, brand.CustomerGroupCode() == "CUST" ? "ZarvoExt" : " " + brand.ShortName());
}

std::vector<ShellExtension> GetShellext() { return GetShellextFor(whitelabels::CurrentConfig()); }
std::vector<ShellExtension> GetShellextOld() { return GetShellextOldFor(whitelabels::CurrentConfig()); }

LPath ShellextDllPathIn(const LPath& root, const tavrilon::core::Version& version) {
  return root.Join({"Data", version.String(), "shellext", "zarvoext.dll"});
}

LPath ShellextDllPath(const tavrilon::core::Version& version) {
  return ShellextDllPathIn(executable::GetRootpath(), version);
}

// `registered` first holds the result of the check and is replaced by Register's only when the
// check passed, so one branch logs and returns the failure of either step.
errors::Status EnsureShellextIn(const LPath& root, const tavrilon::core::Version& version) {
  const LPath dll = ShellextDllPathIn(root, version);
  trace::LogTracer tracer;
  errors::Status registered = CheckShellextDll(root, version);
  if (registered) registered = setup::Register(dll, GetShellext(), tracer);
  if (!registered) {
    logger::Printf("Error setting up shellextension: {}", registered.error());
    return registered;
  }
  logger::Printf("Shellextension registered @ {} ", dll);
  return {};
}

errors::Status EnsureShellext(const tavrilon::core::Version& version) {
  return EnsureShellextIn(executable::GetRootpath(), version);
}

// Both sets have to go: an entry is found by its name, and one registered under the old name would
// outlive the removal of the current set. The shared classes are therefore deleted twice, and the
// second attempt finds nothing.
void RemoveShellext() {
  trace::LogTracer tracer;
  setup::UnRegister({}, GetShellext(), tracer);
  setup::UnRegister({}, GetShellextOld(), tracer);
}

// Removal comes first and is not undone. When the version look-up, the DLL check or the
// registration then fails, the earlier registration is gone as well, so a refused build leaves no
// older DLL registered in its place.
errors::Status DoShellextIn(const LPath& root, bool enable) {
  RemoveShellext();
  if (!enable) return {};
  ZARVO_ASSIGN_OR_RETURN(auto newest, verify::NewestDownloadedVersion(root.Join("Data")));
  return EnsureShellextIn(root, newest);
}

errors::Status DoShellext(bool enable) { return DoShellextIn(executable::GetRootpath(), enable); }

}  // namespace shellext
