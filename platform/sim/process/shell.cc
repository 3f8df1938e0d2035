// The shell's program start on the simulated machine, with the consent
// prompt of the "runas" verb answered by machine.json.
#include "platform/shell.h"

#include <string>

#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "simcontrol/machine.h"

namespace platform::shell {
namespace {


// Who the "runas" start runs as, after the consent prompt.
errors::Result<process::ProcessIdentity> Elevated(const machine::MachineInfo& info,
                                                  const process::ProcessIdentity& caller) {
  if (caller.elevated || caller.sid == machine::kSystemSid) return process::ProcessIdentity{caller.sid, true, caller.session};
  if (info.consent != "allow") return errors::Fail(Win32Error(kErrorCancelled));
  const auto* account = info.FindAccount(caller.sid);
  if (account != nullptr && account->admin) return process::ProcessIdentity{caller.sid, true, caller.session};
  for (const auto& other : info.accounts) {
    if (other.admin && other.sid != machine::kSystemSid) return process::ProcessIdentity{other.sid, true, caller.session};
  }
  return errors::Fail(Win32Error(kErrorCancelled));
}

}  // namespace

errors::Status ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show) {
  namespace internal = process::internal;
  bool runas = internal::EqualFold(verb, "runas");
  if (!runas && !verb.empty() && !internal::EqualFold(verb, "open")) return errors::Fail(Win32Error(kErrorNoAssociation));
  if (file.empty()) return errors::Fail(Win32Error(kErrorFileNotFound));

  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  auto caller = internal::CallerIdentity();
  if (!caller) return errors::Fail(caller.error());
  process::ProcessIdentity who = *caller;
  if (runas) {
    auto info = machine::Load(*root);
    if (!info) return errors::Fail(info.error());
    auto elevated = Elevated(*info, *caller);
    if (!elevated) return errors::Fail(elevated.error());
    who = *elevated;
  }

  std::string line = "\"" + std::string(file) + "\"";
  if (!parameters.empty()) line += " " + std::string(parameters);
  process::StartOptions options;
  options.current_directory = std::string(directory);
  options.hidden = show == kSwHide;
  auto started = internal::Spawn(*root, who, file, line, options, {});
  if (!started) return errors::Fail(started.error());
  return {};
}

}  // namespace platform::shell
