// The stand-in of the older client's own uninstaller (unins000.exe), run as
// an installer's silent uninstall is:
//
//   unins000.exe /SILENT /VERYSILENT /NORESTART /SUPPRESSMSGBOXES
//
// Without all four flags it prints a refusal and exits with 2. Otherwise it
// removes what the installation recorded in "unins000.json" beside it:
//   {"uninstall_key": "SOFTWARE\\...\\Uninstall\\<AppName>_is1",
//    "files": [program files], "shortcuts": [.lnk files],
//    "run_values": [{"sid": SID, "name": value name}]}
// the program files (the folder itself stays: the uninstaller runs from it),
// the shortcut files named (only files ending in .lnk), the Run values in
// the hives that are loaded (other users' are out of its reach) and the
// uninstall record. Users' settings keys and AppData are left alone. It
// prints what it did and exits with the code in "<its own host image>.exitcode"
// when that file exists (a test's script), else 0, or 1 when something could
// not be removed or the record is unreadable.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_record.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/win32_error.h"

namespace {

namespace reg = platform::registry;

constexpr const char* kSilentFlags[] = {"/SILENT", "/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"};
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool EndsWithLnk(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".lnk";
}

// Removes a file; a missing one is fine. Prints the outcome.
bool RemoveFile(const std::string& path) {
  auto removed = platform::fs::Remove(path);
  if (removed || removed.error().Code() == platform::kErrorFileNotFound ||
      removed.error().Code() == platform::kErrorPathNotFound) {
    std::printf("removed %s\n", path.c_str());
    return true;
  }
  std::printf("could not remove %s: %s\n", path.c_str(), removed.error().Message().c_str());
  return false;
}

bool RemoveRunValue(const std::string& sid, const std::string& name) {
  auto key = reg::Key::OpenKey(reg::HKU, sid + "\\" + kRunKey, reg::KEY_SET_VALUE);
  if (!key) return true;  // the user's hive is not loaded, or the key is gone
  auto deleted = key->DeleteValue(name);
  if (deleted || deleted.error().Code() == platform::kErrorFileNotFound) {
    std::printf("removed Run value %s of %s\n", name.c_str(), sid.c_str());
    return true;
  }
  std::printf("could not remove Run value %s of %s: %s\n", name.c_str(), sid.c_str(),
              deleted.error().Message().c_str());
  return false;
}

std::vector<std::string> Strings(const nlohmann::json& list, const char* field) {
  std::vector<std::string> out;
  auto it = list.find(field);
  if (it == list.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

bool Uninstall(const nlohmann::json& list) {
  bool ok = true;
  for (const auto& file : Strings(list, "files")) ok = RemoveFile(file) && ok;
  for (const auto& lnk : Strings(list, "shortcuts")) {
    if (EndsWithLnk(lnk)) ok = RemoveFile(lnk) && ok;
  }
  if (auto runs = list.find("run_values"); runs != list.end() && runs->is_array()) {
    for (const auto& run : *runs) {
      if (run.is_object() && run.value("sid", "").size() > 0 && run.value("name", "").size() > 0) {
        ok = RemoveRunValue(run["sid"].get<std::string>(), run["name"].get<std::string>()) && ok;
      }
    }
  }
  std::string key = list.value("uninstall_key", "");
  if (!key.empty()) {
    auto deleted = reg::DeleteTree(reg::HKLM, key);
    if (deleted || deleted.error().Code() == platform::kErrorFileNotFound) {
      std::printf("removed HKLM\\%s\n", key.c_str());
    } else {
      std::printf("could not remove HKLM\\%s: %s\n", key.c_str(), deleted.error().Message().c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fakes::AppendCallRecord(fakes::CallRecord(args));
  std::set<std::string> given(args.begin(), args.end());
  for (const char* flag : kSilentFlags) {
    if (!given.contains(flag)) {
      std::printf("refusing to uninstall without %s\n", flag);
      return 2;
    }
  }
  // Read before the uninstall removes this image, and with it the name /proc gives it.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  nlohmann::json list = nlohmann::json::parse(std::ifstream(self.parent_path() / "unins000.json"), nullptr, false);
  std::optional<int> scripted;
  if (std::ifstream in(fakes::BesideSelf("exitcode")); in) {
    int code = 0;
    if (in >> code) scripted = code;
  }
  std::printf("uninstalling\n");
  bool ok = !ec && list.is_object() && Uninstall(list);
  if (!ok) std::printf("uninstall incomplete\n");
  int code = scripted.value_or(ok ? 0 : 1);
  std::printf("uninstall finished with %d\n", code);
  return code;
}
