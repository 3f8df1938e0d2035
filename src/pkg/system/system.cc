/*
 * Cuts the last component off the executable's path, or off the first command-line argument when
 * the system gives no path.
 */
#include "pkg/system/system.h"

#include "pkg/logger/logger.h"
#include "platform/process.h"

namespace pkgsystem {

std::string WindowsDir(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return ".";
  // Keep the root's separator: "C:\x" -> "C:\", "\x" -> "\".
  bool after_drive = slash == 2 && path[1] == ':';
  // Without its separator, "C:" would mean the current folder on that drive instead of its root.
  if (slash == 0 || after_drive) return std::string(path.substr(0, slash + 1));
  return std::string(path.substr(0, slash));
}

std::string GetExecDirectory() {
  auto exe = platform::process::GetModuleFileName();
  if (exe) return WindowsDir(*exe);
  logger::Printf("Error getting exec path: {}", exe.error());
  auto args = platform::process::GetCommandLineArgs();
  if (args.empty()) return {};
  return WindowsDir(args.front());
}

}  // namespace pkgsystem
