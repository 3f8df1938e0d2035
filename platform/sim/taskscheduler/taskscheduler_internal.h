// Internals of the simulated Task Scheduler shared by its sources.
//
//   <root>/state/tasks/<folder>/.../<task>   one JSON file per task, one host folder per task folder
//   <root>/state/tasks.lock                  serialises changes of the store
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"

namespace platform::taskscheduler::internal {

// An error carrying an HRESULT; a HRESULT_FROM_WIN32 code gets Windows' text.
[[nodiscard]] errors::Error Hresult(std::uint32_t code, std::string_view context = {});
// HRESULT_FROM_WIN32 of an error's Win32 code (E_FAIL when it carries none).
[[nodiscard]] std::uint32_t HresultOf(const errors::Error& error);

[[nodiscard]] std::filesystem::path StoreRoot(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path StoreLock(const std::filesystem::path& root);

// A Task Scheduler path split into its names ("\" gives none). Empty names
// (other than a leading backslash), "." and "..", and names with / : * ? " < > |
// or control characters: kHresultInvalidName.
[[nodiscard]] Result<std::vector<std::string>> SplitPath(std::string_view path);

// The host entry of existing names, found without regard to letter case:
// nullopt when some name is missing. `names` get the stored case.
[[nodiscard]] std::optional<std::filesystem::path> Find(const std::filesystem::path& root,
                                                        std::vector<std::string>& names);
// "\A\B" from names ("\" when none).
[[nodiscard]] std::string JoinPath(const std::vector<std::string>& names);

[[nodiscard]] std::string ToJson(const TaskDefinition& definition);
[[nodiscard]] Result<TaskDefinition> FromJson(std::string_view text);

// Reads the task file at `host` (path and name from `names`).
[[nodiscard]] Result<RegisteredTask> ReadTask(const std::filesystem::path& host, const std::vector<std::string>& names);

// Every task of the store, in all folders.
[[nodiscard]] Result<std::vector<RegisteredTask>> AllTasks(const std::filesystem::path& root);

// The account a principal names (SID, name or DOMAIN\name); nullptr when none.
[[nodiscard]] const machine::Account* ResolveAccount(const machine::MachineInfo& info, std::string_view id);

// Starts the task's action as `sid` (the principal's account, or for a
// group task the given member); no permission checks of the caller.
[[nodiscard]] Result<RunningTask> Start(const std::filesystem::path& root, const RegisteredTask& task,
                                        std::string_view group_member_sid = {});

}  // namespace platform::taskscheduler::internal
