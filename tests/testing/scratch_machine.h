// A fresh simulated machine for one test: a temporary machine root made with
// platform::machine::Create, named by ZARVO_MACHINE while the object lives.
// The identity variables (ZARVO_SID, ZARVO_ELEVATED, ZARVO_SESSION) are cleared
// so the process runs as the console user; the folder is removed at the end.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "simcontrol/machine.h"

namespace testing_support {

class ScratchMachine {
 public:
  explicit ScratchMachine(platform::machine::CreateOptions options = {});
  ~ScratchMachine();
  ScratchMachine(const ScratchMachine&) = delete;
  ScratchMachine& operator=(const ScratchMachine&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

  // The host file that stands for a Windows path (C:\x -> <root>/drives/C/x);
  // aborts the test on a path outside the machine.
  [[nodiscard]] std::filesystem::path Host(std::string_view windows_path) const;

  // Writes a host file for a Windows path, creating its folders.
  void WriteFile(std::string_view windows_path, std::string_view content) const;
  // Places a copy of a host program at a Windows path of the machine (its
  // folders created), so that it can run there; a path that already holds a
  // file is left as it is (a running program cannot be replaced). Aborts the
  // test on failure.
  void InstallProgram(const std::filesystem::path& program, std::string_view windows_path) const;

  // The content of the host file for a Windows path.
  [[nodiscard]] std::string ReadFile(std::string_view windows_path) const;

  // Runs the rest of the test as another account of this machine (sets the
  // identity variables); elevated as asked.
  void RunAs(std::string_view sid, bool elevated) const;

 private:
  std::filesystem::path root_;
  std::string saved_machine_env_;
  bool had_machine_env_ = false;
  std::array<std::optional<std::string>, 3> saved_identity_;  // ZARVO_SID, _ELEVATED, _SESSION
};

}  // namespace testing_support
