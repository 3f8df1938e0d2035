// The stand-in of the de-elevation launcher Molvest.exe:
//
//   Molvest.exe <program> <argument text>
//
// starts <program> with the argument text as its command line's arguments in
// the user's non-elevated context, as the real launcher does by borrowing the
// desktop shell's token: the account logged on in Molvest's session, not
// elevated (so an administrator's elevated run in a standard user's session
// starts the program as that user); in session 0, or in a session nobody is
// logged on in, the account logged on at the console when Molvest runs as
// SYSTEM, else the account running Molvest. It
// records how it was called and what it started ("started": the process id,
// or "error"), and exits with 0 once the program runs, 1 when it could not
// start it, 2 on a wrong call.
#include <string>
#include <vector>

#include "call_record.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"

namespace {

namespace process = platform::process;

errors::Result<std::uint32_t> Start(const std::string& program, const std::string& text) {
  ZARVO_ASSIGN_OR_RETURN(auto root, platform::machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto self, platform::CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto info, platform::machine::Load(root));
  process::ProcessIdentity user{self.sid, false, self.session};
  const platform::machine::Session* shell = nullptr;
  for (const auto& session : info.sessions) {
    if (session.id == self.session && session.id != 0) shell = &session;
  }
  if (shell == nullptr && self.IsSystem()) {
    shell = info.ConsoleSession();
    if (shell == nullptr) return errors::Failf("nobody is logged on");
  }
  if (shell != nullptr) user = {shell->sid, false, shell->id};
  std::string line = process::BuildCommandLine(std::vector<std::string>{program});
  if (line.front() != '"') line = "\"" + line + "\"";
  if (!text.empty()) line += " " + text;
  ZARVO_ASSIGN_OR_RETURN(auto started, process::StartProcessAs(root, user, program, line, {}));
  return started.pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto line = fakes::CallRecord(args);
  if (args.size() != 2) {
    line["error"] = "usage: Molvest.exe <program> <argument text>";
    fakes::AppendCallRecord(line);
    return 2;
  }
  auto started = Start(args[0], args[1]);
  if (started) {
    line["started"] = *started;
  } else {
    line["error"] = started.error().Message();
  }
  fakes::AppendCallRecord(line);
  return started ? 0 : 1;
}
