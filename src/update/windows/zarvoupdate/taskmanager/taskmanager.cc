// The manager's connection, its environment and the package functions that
// open and close a connection around one operation.
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"

#include <ctime>
#include <random>

#include <fmt/chrono.h>

#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"

namespace taskmanager {
namespace {

namespace ts = platform::taskscheduler;

// The local fields are put together again as a time without a zone, so 10:00 on the machine's
// clock stays 10:00 here whatever the UTC offset. tm_year counts from 1900 and tm_mon from 0,
// hence the two corrections: 126 and 2 become 2026 and March.
LocalTime LocalNow() {
  const std::tm local = fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  const std::chrono::year_month_day date{std::chrono::year(local.tm_year + 1900),
                                         std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                         std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  return std::chrono::local_days(date) + std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
         std::chrono::seconds(local.tm_sec);
}

int DrawFromZeroToNine() {
  // Seeded once per thread, at its first draw; being thread_local, the engine needs no lock.
  static thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 9)(engine);
}

}  // namespace

Environment DefaultEnvironment() {
  return Environment{executable::UpdateExe().String(), client::StatsTemplate(), LocalNow, DrawFromZeroToNine};
}

TM::TM(ts::TaskService tm, std::string root, Environment env)
    : tm_(std::move(tm)), root_(std::move(root)), env_(std::move(env)) {}

void TM::Close() { tm_.Close(); }

errors::Status TM::DeleteAllTasks() { return tm_.DeleteFolder("\\" + root_); }

errors::Result<TM> NewTaskService() {
  // Checked before connecting: with an empty root the folder path would be "\", the scheduler's
  // root folder, and a pass there would delete the tasks it does not expect.
  if (tasks::kTaskRoot.empty()) errors::Panicf("taskmanager: TASK_ROOT is not set");
  ZARVO_ASSIGN_OR_RETURN(auto service, ts::Connect());
  return TM(std::move(service), tasks::kTaskRoot, DefaultEnvironment());
}

errors::Status EnsureAllTasks(std::vector<users::WindowsUser> users) {
  return EnsureAllTasks(DefaultEnvironment(), std::move(users));
}

errors::Status EnsureAllTasks(const Environment& env, std::vector<users::WindowsUser> users) {
  if (tasks::kTaskRoot.empty()) errors::Panicf("taskmanager: TASK_ROOT is not set");
  ZARVO_ASSIGN_OR_RETURN(auto service, ts::Connect());
  // Made after the connection, whose error is the one early return here, so a manager that exists
  // also reaches Close below.
  TM tm(std::move(service), tasks::kTaskRoot, env);
  tm.EnsureAllTasks(std::move(users));
  tm.Close();
  return {};
}

errors::Status EnsureAllTasksForAllUsers() {
  ZARVO_ASSIGN_OR_RETURN(auto tm, NewTaskService());
  tm.EnsureAllTasksForAllUsers();
  tm.Close();
  return {};
}

errors::Status DeleteAllTasks() {
  ZARVO_ASSIGN_OR_RETURN(auto tm, NewTaskService());
  // The result is held while the connection is closed, so a failed deletion closes it too.
  auto deleted = tm.DeleteAllTasks();
  tm.Close();
  return deleted;
}

}  // namespace taskmanager
