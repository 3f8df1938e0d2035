// The shell's program start on the simulated machine, with the consent
// prompt of the "runas" verb answered by machine.json.
#include "platform/shell.h"

#include <string>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "simcontrol/machine.h"

namespace platform::shell {
namespace {


// Who the "runas" start runs as, after the consent prompt.
errors::Result<process::ProcessIdentity> Elevated(const machine::MachineInfo& info,
                                                  const process::ProcessIdentity& caller) {
  // Comes before the consent check, so a stored "deny" has no effect on a caller who is already
  // elevated or is SYSTEM.
  if (caller.elevated || caller.sid == machine::kSystemSid) return process::ProcessIdentity{caller.sid, true, caller.session};
  if (info.consent != "allow") return errors::Fail(Win32Error(kErrorCancelled));
  // An administrator keeps their own sid. For anyone else the first administrator in account order
  // other than SYSTEM stands in, but in the caller's session: with consent "allow", bob's start
  // runs under alice's sid in bob's session.
  const auto* account = info.FindAccount(caller.sid);
  if (account != nullptr && account->admin) return process::ProcessIdentity{caller.sid, true, caller.session};
  for (const auto& other : info.accounts) {
    if (other.admin && other.sid != machine::kSystemSid) return process::ProcessIdentity{other.sid, true, caller.session};
  }
  // With no administrator to stand in, the start ends with the same code as a refused prompt.
  return errors::Fail(Win32Error(kErrorCancelled));
}

}  // namespace

errors::Status ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show) {
  namespace internal = process::internal;
  bool runas = wintext::EqualFold(verb, "runas");
  // An empty verb counts as "open", and case is ignored, so "RunAs" passes as "runas".
  if (!runas && !verb.empty() && !wintext::EqualFold(verb, "open")) return errors::Fail(Win32Error(kErrorNoAssociation));
  if (file.empty()) return errors::Fail(Win32Error(kErrorFileNotFound));

  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto caller, internal::CallerIdentity());
  // Stays the caller for a plain open; only "runas" loads the machine's accounts and consent
  // answer.
  process::ProcessIdentity who = caller;
  if (runas) {
    ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
    ZARVO_ASSIGN_OR_RETURN(who, Elevated(info, caller));
  }

  // The quotes keep a path with blanks together as the first argument. The parameters follow
  // unchanged, so quoting inside them is up to the caller: C:\Some App\a.exe with -x gives
  // "C:\Some App\a.exe" -x.
  std::string line = "\"" + std::string(file) + "\"";
  if (!parameters.empty()) line += " " + std::string(parameters);
  process::StartOptions options;
  options.current_directory = std::string(directory);
  options.hidden = show == kSwHide;
  ZARVO_RETURN_IF_ERROR(internal::Spawn(root, who, file, line, options, {}));
  return {};
}

}  // namespace platform::shell
