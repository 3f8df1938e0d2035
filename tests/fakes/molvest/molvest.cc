// The stand-in of the de-elevation launcher Molvest.exe:
//
//   Molvest.exe <program> <argument text>
//
// starts <program> with the argument text as its command line's arguments in
// the user's non-elevated context: the account running Molvest, not
// elevated, in its session; when Molvest runs as SYSTEM, the account logged on
// at the console. (The real launcher borrows the desktop shell's token; this
// one starts the program as the simulated machine's operator would.) It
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
  process::ProcessIdentity user{self.sid, false, self.session};
  if (self.IsSystem()) {
    ZARVO_ASSIGN_OR_RETURN(auto info, platform::machine::Load(root));
    const auto* console = info.ConsoleSession();
    if (console == nullptr) return errors::Failf("nobody is logged on");
    user = {console->sid, false, console->id};
  }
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
