// The de-elevated start through the launcher program beside the updater.
#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/userlauncher/userlauncher.h"

namespace userlauncher {

namespace process = platform::process;

std::string ArgumentText(std::span<const std::string> args) {
  std::string text;
  for (const auto& arg : args) {
    if (arg.empty()) continue;
    // The blank goes before an argument once something has been written, so a skipped one leaves
    // no double blank: {"a", "", "b c"} gives a "b c".
    if (!text.empty()) text.push_back(' ');
    text += process::EscapeArg(arg);
  }
  return text;
}

errors::Status RunAsUnAdmin(const localpath::LPath& exe, std::string_view arg) {
  logger::Printf("Attempting to unadmin: {} {}", exe, arg);
  auto launcher = executable::GetRootpath({"Molvest.exe"}).ToFilesystemPath();
  // The launcher's path comes first because a Windows command line starts with the program's own
  // name. BuildCommandLine quotes arg again as a whole, so text already holding several quoted
  // arguments reaches Molvest.exe as one.
  std::vector<std::string> command = {launcher, exe.ToFilesystemPath(), std::string(arg)};
  auto started = process::CreateProcess(launcher, process::BuildCommandLine(command), {.hidden = true});
  if (!started) {
    logger::Printf("Unable to run as unadmin {}", started.error().Message());
    return errors::Fail(started.error());
  }
  return {};
}

}  // namespace userlauncher
