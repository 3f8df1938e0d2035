// The running process's own id, image path and command line.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/process.h"
#include "simcontrol/machine.h"

namespace platform::process {

// Asks the host about the running process: the id comes from getpid, the image path and arguments
// from /proc/self, read anew on each call.
std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::string> GetModuleFileName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return errors::Failf("GetModuleFileName: {}", ec.message());
  return machine::FromHost(exe);
}

std::vector<std::string> GetCommandLineArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments are kept,
    // and the last NUL adds none.
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace platform::process
