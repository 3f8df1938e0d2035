// CreateProcess: a Windows image path and command line started as a real host
// process, with the identity and environment of its account.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "vss/snapshot_share.h"
#include "simcontrol/identity.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"

extern char** environ;

namespace platform::process {
namespace internal {
namespace {

bool IsAbsoluteWindowsPath(std::string_view path) {
  if (path.starts_with("\\\\") || path.starts_with("//")) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::uint32_t SpawnErrorCode(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOEXEC: return kErrorBadExeFormat;
    case ENOTDIR: return kErrorDirectory;
    case E2BIG: return kErrorInvalidParameter;
    default: return kErrorGenFailure;
  }
}

// True when the host file holds a program the host can run: an ELF image or
// a script with a "#!" line.
bool IsHostProgram(const std::filesystem::path& host) {
  std::ifstream in(host, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  std::string_view head(magic, static_cast<std::size_t>(in.gcount()));
  return head == "\x7f" "ELF" || head.starts_with("#!");
}

// Checks the host file of the image as CreateProcess would find it.
Status CheckImage(const std::filesystem::path& root, const std::filesystem::path& host) {
  std::error_code ec;
  auto status = std::filesystem::status(host, ec);
  if (!std::filesystem::exists(status)) {
    bool folder = std::filesystem::is_directory(host.parent_path(), ec);
    return errors::Fail(Win32(folder ? kErrorFileNotFound : kErrorPathNotFound));
  }
  if (std::filesystem::is_directory(status)) return errors::Fail(Win32(kErrorAccessDenied));
  if (!std::filesystem::is_regular_file(status) || !IsHostProgram(host)) {
    return errors::Fail(Win32(kErrorBadExeFormat));
  }
  // Windows runs any image file, whatever made it: a program written by the
  // layer's own file calls (a download, a copy) gets the host's exec bit here.
  if ((status.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none) {
    // The mode is the inode's: a snapshot sharing it gets its own copy first,
    // and a file in a snapshot is never changed.
    if (sim::snapshots::InSnapshot(root, host)) return errors::Fail(Win32(kErrorAccessDenied));
    sim::snapshots::WriteHold hold(root);
    sim::snapshots::Unshare(root, host);
    std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
    if (ec) return errors::Fail(Win32(kErrorAccessDenied));
  }
  return {};
}

// Checks a program of the host as it is; unlike an image of the machine, a
// host file never gets an execute bit from the layer.
Status CheckHostProgram(const std::filesystem::path& host) {
  std::error_code ec;
  auto status = std::filesystem::status(host, ec);
  if (!std::filesystem::exists(status)) return errors::Fail(Win32(kErrorFileNotFound));
  if (std::filesystem::is_directory(status)) return errors::Fail(Win32(kErrorAccessDenied));
  if (!std::filesystem::is_regular_file(status) || !IsHostProgram(host)) {
    return errors::Fail(Win32(kErrorBadExeFormat));
  }
  if (::access(host.c_str(), X_OK) != 0) return errors::Fail(Win32(kErrorAccessDenied));
  return {};
}

// What a program of the host is given in place of the operator's own: HOME
// is the host folder of the account's profile, and the host's per-user
// folders default below it, so that the program keeps off the host's home.
void SetHostHome(const std::filesystem::path& canonical_root, std::vector<std::pair<std::string, std::string>>& env) {
  std::string home;
  for (auto it = env.begin(); it != env.end();) {
    if (it->first == "HOME") {
      if (auto host = machine::ToHost(canonical_root, it->second)) home = host->string();
      it = env.erase(it);
    } else {
      ++it;
    }
  }
  // Without a profile, the machine's Windows folder is its home.
  if (home.empty()) home = (canonical_root / "drives" / "C" / "Windows").string();
  env.emplace_back("HOME", home);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    env.emplace_back(name, "");
  }
}

// The child's environment: the caller's (when inherited) with every variable
// the layer sets replaced, names compared without regard to case.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& set,
                                          bool inherit) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    bool keep = inherit || name == "PATH" || name == "LD_LIBRARY_PATH" || name == "LANG";
    for (const auto& [set_name, value] : set) {
      if (wintext::EqualFold(name, set_name)) keep = false;
    }
    if (keep) out.emplace_back(text);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// The two ends of the pipe that collects a child's output; closed when
// destroyed.
class OutputPipe {
 public:
  OutputPipe() = default;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() {
    CloseWriteEnd();
    if (read_ >= 0) ::close(read_);
  }
  [[nodiscard]] bool Open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_ = ends[0];
    write_ = ends[1];
    return true;
  }
  [[nodiscard]] int WriteEnd() const { return write_; }
  // The parent's copy of the write end goes, so that reading ends once the
  // child and its own children have closed theirs.
  void CloseWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Everything written until the last writer closes the pipe.
  [[nodiscard]] std::string ReadAll() const {
    std::string out;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return out;
      }
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// posix_spawn returns when the new image replaces the child, a moment before
// the kernel shows the image's environment in /proc; until then the process
// would not be seen on the machine.
void WaitUntilExecuted(std::uint32_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    auto host = ReadHostProcess(pid);
    if (!host || host->machine || host->state == 'Z' || host->state == 'X') return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> AccountEnvironment(const machine::MachineInfo& info,
                                                                    const machine::Account& account) {
  bool system = account.sid == machine::kSystemSid;
  std::string profile = account.profile;
  if (profile.empty() && system) profile = "C:\\Windows\\system32\\config\\systemprofile";
  std::vector<std::pair<std::string, std::string>> env = {
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"},
      {"CommonProgramW6432", "C:\\Program Files\\Common Files"},
      {"COMPUTERNAME", info.computer_name},
      {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
      {"OS", "Windows_NT"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ProgramW6432", "C:\\Program Files"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"USERNAME", system ? info.computer_name + "$" : account.name},
      {"USERDOMAIN", system ? std::string("WORKGROUP") : account.domain},
  };
  if (!info.program_data.empty()) {
    env.emplace_back("ProgramData", info.program_data);
    env.emplace_back("ALLUSERSPROFILE", info.program_data);
  }
  if (!profile.empty()) {
    env.emplace_back("USERPROFILE", profile);
    env.emplace_back("HOME", profile);
    env.emplace_back("APPDATA", profile + "\\AppData\\Roaming");
    env.emplace_back("LOCALAPPDATA", profile + "\\AppData\\Local");
    if (profile.size() >= 2 && profile[1] == ':') {
      env.emplace_back("HOMEDRIVE", profile.substr(0, 2));
      env.emplace_back("HOMEPATH", profile.substr(2));
    }
  } else {
    env.emplace_back("HOME", "");  // never the starter's, let alone the host's
  }
  std::string temp = system || profile.empty() ? "C:\\Windows\\TEMP" : profile + "\\AppData\\Local\\Temp";
  env.emplace_back("TEMP", temp);
  env.emplace_back("TMP", temp);
  return env;
}

Result<ProcessInformation> Spawn(const std::filesystem::path& root, const ProcessIdentity& who,
                                 std::string_view application, std::string_view command_line,
                                 const StartOptions& options, const SpawnExtras& extras) {
  if (options.collect_output && !options.wait) return errors::Fail(Win32(kErrorInvalidParameter));
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  const auto* account = info.FindAccount(who.sid);
  if (account == nullptr) return errors::Fail(Win32(kErrorNoneMapped));

  std::vector<std::string> argv = SplitCommandLine(command_line);
  std::string image(application);
  if (image.empty()) {
    if (argv.empty() || argv[0].empty()) return errors::Fail(Win32(kErrorInvalidParameter));
    image = argv[0];
  }
  if (argv.empty()) argv = {image};
  std::filesystem::path host;
  if (extras.host_program) {
    host = *extras.host_program;
    image = host.string();
    ZARVO_RETURN_IF_ERROR(CheckHostProgram(host));
  } else {
    if (!IsAbsoluteWindowsPath(image)) {
      ZARVO_ASSIGN_OR_RETURN(image, fs::GetFullPathName(image));
    }
    ZARVO_ASSIGN_OR_RETURN(host, machine::ToHost(root, image));
    ZARVO_RETURN_IF_ERROR(CheckImage(root, host));
  }

  std::optional<std::filesystem::path> cwd = extras.cwd;
  if (!cwd && !options.current_directory.empty()) {
    auto dir = machine::ToHost(root, options.current_directory);
    std::error_code ec;
    if (!dir || !std::filesystem::is_directory(*dir, ec)) return errors::Fail(Win32(kErrorDirectory));
    cwd = *dir;
  }

  auto env_set = AccountEnvironment(info, *account);
  const std::filesystem::path canonical_root = CanonicalRoot(root);
  env_set.emplace_back(machine::kMachineEnv, canonical_root.string());
  env_set.emplace_back(kIdentitySidEnv, who.sid);
  env_set.emplace_back(kIdentityElevatedEnv, who.elevated ? "1" : "0");
  env_set.emplace_back(kIdentitySessionEnv, std::to_string(who.session));
  if (extras.host_program) SetHostHome(canonical_root, env_set);
  for (const auto& extra : options.environment) env_set.push_back(extra);
  auto env = ChildEnvironment(env_set, options.inherit_environment);
  for (const auto& [name, value] : env_set) {
    // Programs expect their TEMP folder to exist, as Windows keeps it.
    if (name != "TEMP") continue;
    std::error_code ec;
    if (auto temp = machine::ToHost(root, value)) std::filesystem::create_directories(*temp, ec);
  }

  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attr_, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&setup.attr_, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  posix_spawnattr_setflags(&setup.attr_, flags);
  if (cwd) posix_spawn_file_actions_addchdir_np(&setup.actions_, cwd->c_str());
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  if (extras.output) {
    posix_spawn_file_actions_addopen(&setup.actions_, 1, extras.output->c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&setup.actions_, 1, 2);
  }
  OutputPipe output;
  if (options.collect_output) {
    if (!output.Open()) return errors::Fail(Win32(kErrorGenFailure));
    posix_spawn_file_actions_adddup2(&setup.actions_, output.WriteEnd(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions_, output.WriteEnd(), 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);

  auto args = argv;
  auto arg_pointers = Pointers(args);
  auto env_pointers = Pointers(env);
  pid_t pid = 0;
  int error = posix_spawn(&pid, host.c_str(), &setup.actions_, &setup.attr_, arg_pointers.data(),
                          env_pointers.data());
  if (error != 0) return errors::Fail(Win32(SpawnErrorCode(error)));

  auto upid = static_cast<std::uint32_t>(pid);
  // Opened at once, as CreateProcess hands its handle back: a child that
  // already ended and was reaped by a host ignoring SIGCHLD still gets a
  // handle, one that is signalled.
  int pidfd = PidfdOpen(upid);
  if (pidfd < 0) pidfd = EndedPidfd();
  WaitUntilExecuted(upid);
  std::uint64_t ticks = ReadStartTicks(upid).value_or(0);
  UpdateRecord(root, upid, ticks, [&](ProcessRecord& record) {
    // A host program has no Windows path to report.
    if (!extras.host_program) record.image = image;
    record.identity = who;
  });
  AppendLaunch(root, who, upid, image, std::vector<std::string>(argv.begin() + 1, argv.end()), options.hidden,
               extras.host_program.has_value());
  WatchChild(root, upid, ticks);

  ProcessInformation started{MakeProcess(pidfd, upid, ticks, kProcessAllAccess), upid, std::nullopt, {}};
  if (options.collect_output) {
    output.CloseWriteEnd();
    started.output = output.ReadAll();
  }
  if (options.wait) {
    ZARVO_RETURN_IF_ERROR(WaitForSingleObject(started.process, kInfinite));
    started.exit_code = ChildExitCode(upid, ticks);
  }
  return started;
}

}  // namespace internal

Result<ProcessInformation> StartProcessAs(const std::filesystem::path& root, const ProcessIdentity& who,
                                          std::string_view application, std::string_view command_line,
                                          const StartOptions& options) {
  ProcessIdentity identity = who;
  if (identity.sid == machine::kSystemSid) identity.elevated = true;
  return internal::Spawn(root, identity, application, command_line, options, {});
}

Result<ProcessInformation> StartHostProgramAs(const std::filesystem::path& root, const ProcessIdentity& who,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args, const StartOptions& options) {
  ProcessIdentity identity = who;
  if (identity.sid == machine::kSystemSid) identity.elevated = true;
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  internal::SpawnExtras extras;
  extras.host_program = program;
  return internal::Spawn(root, identity, "", BuildCommandLine(argv), options, extras);
}

Result<ProcessInformation> CreateProcess(std::string_view application, std::string_view command_line,
                                         const StartOptions& options) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto caller, internal::CallerIdentity());
  ProcessIdentity who = caller;
  if (options.run_as_sid) {
    ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
    const auto* account = info.FindAccount(*options.run_as_sid);
    if (account == nullptr) return errors::Fail(internal::Win32(kErrorNoneMapped));
    bool system = account->sid == machine::kSystemSid;
    bool elevated = options.run_as_elevated || system;
    bool same = account->sid == caller.sid && elevated == caller.elevated;
    if (!same && caller.sid != machine::kSystemSid) return errors::Fail(internal::Win32(kErrorPrivilegeNotHeld));
    if (elevated && !system && !account->admin) return errors::Fail(internal::Win32(kErrorAccessDenied));
    who.sid = account->sid;
    who.elevated = elevated;
    if (options.run_as_session) {
      who.session = *options.run_as_session;
    } else if (system) {
      who.session = 0;
    } else {
      for (const auto& session : info.sessions) {
        if (session.sid == account->sid) who.session = session.id;
      }
    }
  }
  return internal::Spawn(root, who, application, command_line, options, {});
}

}  // namespace platform::process
