/*
 * Turns the argument list into an Options value and picks the one mode it asks for. Parsing and
 * the usage text build their flags through the same Define, so the two cannot drift apart. The
 * flag set writes through pointers into the Options it was given, which therefore has to stay in
 * place until parsing is done. SelectMode then reads only the filled Options.
 */
#include "update/windows/zarvoupdate/entry/options.h"

#include <array>
#include <utility>

#include "update/windows/zarvoupdate/entry/flagset.h"

namespace entry {
namespace {

// A new task needs a higher count here and a test in SelectMode; its flag then follows by itself.
// A count above the number of entries would leave null pointers, which Define dereferences.
constexpr std::array<const tasks::Task*, 10> kTaskTable = {
    &tasks::kTaskStart,         &tasks::kTaskStartToTray,       &tasks::kTaskAutostart,
    &tasks::kTaskMaintain,      &tasks::kTaskUpdate,            &tasks::kTaskInstallShellext,
    &tasks::kTaskRemoveShellext, &tasks::kTaskRestartExplorer,  &tasks::kTaskStartVSSService,
    &tasks::kTaskUninstallOldClient,
};

// Defines every flag with `options` as the target.
FlagSet Define(Options& options) {
  FlagSet flags;
  flags.String("usr", &options.usr, "");
  flags.Int("attempts", &options.attempts, 0);
  flags.Bool("install", &options.install, false);
  flags.Bool("uninstall", &options.uninstall, false);
  flags.String("zarvocloudproto", &options.zarvocloudproto, "");
  flags.Bool("test", &options.test, false);
  flags.Bool("stdout", &options.stdout_log, false);
  flags.Bool("ui", &options.ui, false, "Show the progressbar");
  for (const tasks::Task* task : kTaskTable) {
    // std::map never moves its elements: the pointer stays valid.
    auto slot = options.task_flags.emplace(task->ZarvoUpdateArg(), false).first;
    flags.Bool(slot->first, &slot->second, false);
  }
  return flags;
}

}  // namespace

bool Options::TaskFlag(const tasks::Task& task) const {
  auto found = task_flags.find(task.ZarvoUpdateArg());
  return found != task_flags.end() && found->second;
}

std::span<const tasks::Task* const> TaskTable() { return kTaskTable; }

errors::Result<Options> ParseCommandLine(std::span<const std::string> args) {
  Options options;
  FlagSet flags = Define(options);
  // Parse fills the flag fields through the stored pointers and returns just the leftover
  // arguments, which are assigned here.
  ZARVO_ASSIGN_OR_RETURN(options.rest, flags.Parse(args));
  return options;
}

std::string Usage(std::string_view program) {
  Options options;
  return Define(options).Usage(program);
}

// The order of these tests decides between several flags, not their order on the command line:
// "-maintain -install" gives kInstall.
Mode SelectMode(const Options& o) {
  if (o.TaskFlag(tasks::kTaskAutostart)) return Mode::kAutostart;
  if (!o.zarvocloudproto.empty()) return Mode::kProtocolProxy;
  if (o.install) return Mode::kInstall;
  if (o.TaskFlag(tasks::kTaskStart)) return Mode::kStart;
  if (o.TaskFlag(tasks::kTaskStartToTray)) return Mode::kLaunch;
  if (o.TaskFlag(tasks::kTaskUpdate) || o.TaskFlag(tasks::kTaskMaintain)) return Mode::kMaintain;
  if (o.uninstall) return Mode::kUninstall;
  if (o.TaskFlag(tasks::kTaskInstallShellext)) return Mode::kEnsureShellext;
  if (o.TaskFlag(tasks::kTaskRemoveShellext)) return Mode::kRemoveShellext;
  if (o.TaskFlag(tasks::kTaskRestartExplorer)) return Mode::kRestartExplorer;
  if (o.TaskFlag(tasks::kTaskStartVSSService)) return Mode::kStartVssService;
  if (o.TaskFlag(tasks::kTaskUninstallOldClient)) return Mode::kUninstallOldClient;
  return Mode::kFallback;
}

}  // namespace entry
