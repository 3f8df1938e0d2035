/*
 * Builds a temporary machine root, points this process's environment at it, and undoes both on
 * destruction. The methods taking a Windows path go through Host, so the mapping and its failure
 * are handled in one place. Failures end in Abort, which throws. The environment is state of the
 * whole process, so two of these objects must be destroyed in reverse order of creation for the
 * right values to come back.
 */
#include "testing/scratch_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/identity.h"
#include "platform/process.h"
#include "simcontrol/fs.h"
#include "simcontrol/identity.h"
#include "simcontrol/process.h"

namespace testing_support {
namespace {

namespace stdfs = std::filesystem;

// Throws as well as recording the failure, because gtest's fatal assertions can only return from
// void functions and not from a constructor.
[[noreturn]] void Abort(const std::string& message) {
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}

void SetOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::optional<std::string> Get(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

constexpr const char* kIdentityVars[] = {platform::kIdentitySidEnv, platform::kIdentityElevatedEnv,
                                         platform::kIdentitySessionEnv};

}  // namespace

ScratchMachine::ScratchMachine(platform::machine::CreateOptions options) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarvo-machine-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminating NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) Abort("scratch machine: cannot make a temporary folder in " + templ);
  root_ = buf.data();
  // A constructor that throws gets no destructor call, so the half-made folder is removed here. No
  // variable has been changed yet, so there is nothing to restore.
  if (auto made = platform::machine::Create(root_, options); !made) {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
    Abort("scratch machine: " + made.error().Message());
  }

  // The flag keeps a variable that was unset apart from one set to the empty string; both leave
  // saved_machine_env_ empty.
  auto saved = Get(platform::machine::kMachineEnv);
  had_machine_env_ = saved.has_value();
  saved_machine_env_ = saved.value_or("");
  for (std::size_t i = 0; i < std::size(kIdentityVars); ++i) saved_identity_[i] = Get(kIdentityVars[i]);

  ::setenv(platform::machine::kMachineEnv, root_.c_str(), 1);
  for (const char* name : kIdentityVars) ::unsetenv(name);
}

ScratchMachine::~ScratchMachine() {
  // Processes a test left running on the machine must not outlive it.
  (void)platform::process::TerminateMachineProcesses(root_);
  SetOrUnset(platform::machine::kMachineEnv,
             had_machine_env_ ? std::optional<std::string>(saved_machine_env_) : std::nullopt);
  for (std::size_t i = 0; i < std::size(kIdentityVars); ++i) SetOrUnset(kIdentityVars[i], saved_identity_[i]);
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  stdfs::remove_all(root_, ec);
}

void ScratchMachine::InstallProgram(const stdfs::path& program, std::string_view windows_path) const {
  const stdfs::path host = Host(windows_path);
  std::error_code ec;
  stdfs::create_directories(host.parent_path(), ec);
  // With skip_existing, a file already there is no error: ec stays clear and nothing is copied.
  if (!ec) stdfs::copy_file(program, host, stdfs::copy_options::skip_existing, ec);
  if (ec) Abort("install " + program.string() + ": " + ec.message());
}

stdfs::path ScratchMachine::Host(std::string_view windows_path) const {
  auto host = platform::machine::ToHost(root_, windows_path);
  if (!host) Abort(host.error().Message());
  return *host;
}

void ScratchMachine::WriteFile(std::string_view windows_path, std::string_view content) const {
  stdfs::path host = Host(windows_path);
  std::error_code ec;
  stdfs::create_directories(host.parent_path(), ec);
  // Has to come before the open below, which truncates an existing file in place.
  platform::fs::control::DetachFromSnapshots(root_, host);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) Abort("scratch machine: cannot write " + std::string(windows_path));
}

std::string ScratchMachine::ReadFile(std::string_view windows_path) const {
  std::ifstream in(Host(windows_path), std::ios::binary);
  if (!in) Abort("scratch machine: cannot read " + std::string(windows_path));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lasts until another RunAs or the destructor, which puts back the values from before the machine.
void ScratchMachine::RunAs(std::string_view sid, bool elevated) const {
  ::setenv(platform::kIdentitySidEnv, std::string(sid).c_str(), 1);
  ::setenv(platform::kIdentityElevatedEnv, elevated ? "1" : "0", 1);
  ::unsetenv(platform::kIdentitySessionEnv);
}

}  // namespace testing_support
