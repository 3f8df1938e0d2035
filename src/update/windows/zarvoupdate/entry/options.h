// The updater's command line: its flags (eight of its own and one boolean
// flag per scheduled task, named by the task's switch, in the task table's
// order) and the mode it asks for.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"

namespace entry {

struct Options {
  std::string usr;            // the user to act for, encoded (users::Encode)
  std::int64_t attempts = 0;  // the attempt count
  bool install = false;
  bool uninstall = false;
  std::string zarvocloudproto;  // a protocol URL for the running application
  bool test = false;            // stop after the start line
  bool stdout_log = false;      // -stdout: log to standard error, no file
  bool ui = false;              // show the progress window
  // The task flags by name ("start", "launch", ..., "uninstalloldclient").
  std::map<std::string, bool, std::less<>> task_flags;
  // The arguments after the flags.
  std::vector<std::string> rest;

  // The flag of `task` (false when the task has none).
  [[nodiscard]] bool TaskFlag(const tasks::Task& task) const;
};

// The scheduled-task table in its order; its switches are the task flags.
[[nodiscard]] std::span<const tasks::Task* const> TaskTable();

// Parses the arguments after the program path. Fails as FlagSet::Parse
// (kErrHelp for -h and -help).
[[nodiscard]] errors::Result<Options> ParseCommandLine(std::span<const std::string> args);

// The usage text of the updater's flags, headed by `program`. Never fails.
[[nodiscard]] std::string Usage(std::string_view program);

// The modes, in the order in which their flags are tested.
enum class Mode {
  kAutostart,
  kProtocolProxy,
  kInstall,
  kStart,
  kLaunch,
  kMaintain,  // update or maintain
  kUninstall,
  kEnsureShellext,
  kRemoveShellext,
  kRestartExplorer,
  kStartVssService,
  kUninstallOldClient,
  kFallback,  // no mode flag
};

// The first mode whose flag is set (an empty zarvocloudproto counts as
// unset); kFallback when none is. Never fails.
[[nodiscard]] Mode SelectMode(const Options& options);

}  // namespace entry
