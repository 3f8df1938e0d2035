// The security of tasks and folders: who may register, replace, run and
// delete what, on a machine laid out as the updater lays out its tasks.
#include <gtest/gtest.h>

#include <string>

#include "platform/taskscheduler.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/security.h"
#include "simcontrol/taskscheduler.h"

namespace platform::taskscheduler {
namespace {

constexpr const char* kUpdater = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";
constexpr const char* kOther = "C:\\Users\\Public\\m.exe";

enum class Who { Mallory, Alice, AliceElevated, System };
enum class Op { Register, Delete, Run, DeleteFolder };

struct Attempt {
  const char* what;
  Who who;
  Op op;
  std::string path;
  std::string principal = {};        // Register: the principal's user ("" the caller's own)
  std::uint32_t code = 0;            // the HRESULT refusing it; 0: allowed
};

// alice is an administrator at the console, bob a standard user, mallory a
// standard user logged on too. SYSTEM made the brand's folder with Maintain
// and the per-user folders with their Start tasks, elevated alice a task of
// her own in the brand's folder, alice and mallory one each in the root.
class TaskSecurityTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override {
    Install(ZARVO_FAKE_PROCESS, kUpdater);
    Install(ZARVO_FAKE_PROCESS, kOther);
    auto mallory = security::AddAccount(machine_.Root(), "mallory", false);
    ASSERT_TRUE(mallory) << mallory.error().Message();
    mallory_ = mallory->sid;
    ASSERT_TRUE(security::Logon(machine_.Root(), "mallory"));

    auto boot = Task("SYSTEM", kUpdater, "-maintain");
    boot.triggers.push_back(Trigger{.type = TriggerType::Boot});
    Register(Who::System, "\\Zarvo\\Maintain", boot);
    for (const auto& sid : {alice_, bob_, mallory_}) {
      Register(Who::System, "\\Zarvo\\" + sid + "\\Start", Task(sid, kUpdater, "-start"));
    }
    Register(Who::AliceElevated, "\\Zarvo\\Admin", Task(alice_, kUpdater, "-x"));
    Register(Who::Alice, "\\AliceTask", Task(alice_, kUpdater, "-x"));
    Register(Who::Mallory, "\\MalloryTask", Task(mallory_, kOther, "-x"));
  }

  [[nodiscard]] std::string Sid(Who who) const {
    switch (who) {
      case Who::Mallory: return mallory_;
      case Who::Alice:
      case Who::AliceElevated: return alice_;
      case Who::System: break;
    }
    return machine::kSystemSid;
  }

  TaskService ConnectAs(Who who) {
    machine_.RunAs(Sid(who), who == Who::AliceElevated);
    auto service = Connect();
    EXPECT_TRUE(service) << service.error().Message();
    return std::move(*service);
  }

  static TaskDefinition Task(const std::string& user, const std::string& program, const std::string& arguments) {
    TaskDefinition definition;
    definition.principal = {user, "", user == "SYSTEM" ? kLogonServiceAccount : kLogonInteractiveToken,
                            kRunLevelHighest};
    definition.action = ExecAction{program, arguments, ""};
    return definition;
  }

  void Register(Who who, const std::string& path, const TaskDefinition& definition) {
    auto registered = ConnectAs(who).RegisterTask(path, definition);
    ASSERT_TRUE(registered) << path << ": " << registered.error().Message();
  }

  // What the attempt came to: 0 or the HRESULT of its failure.
  std::uint32_t Try(const Attempt& attempt) {
    auto service = ConnectAs(attempt.who);
    auto code = [](const auto& result) { return result ? 0U : result.error().Code().value_or(1); };
    switch (attempt.op) {
      case Op::Register: {
        auto planted = Task(attempt.principal.empty() ? Sid(attempt.who) : attempt.principal, kOther, "-planted");
        planted.triggers.push_back(Trigger{.type = TriggerType::Boot});
        return code(service.RegisterTask(attempt.path, planted));
      }
      case Op::Delete: return code(service.DeleteTask(attempt.path));
      case Op::Run: return code(service.Run(attempt.path));
      case Op::DeleteFolder: return code(service.DeleteFolder(attempt.path));
    }
    return 1;
  }

  std::string mallory_;
};

TEST_F(TaskSecurityTest, StandardUsersTouchOnlyTheirOwnTasksAndAdministratorsEverything) {
  const std::string brand = "\\Zarvo\\";
  const Attempt by_users[] = {
      // SYSTEM's Maintain cannot be replaced, deleted, run or made a folder by a standard user.
      {"replace Maintain", Who::Mallory, Op::Register, brand + "Maintain", "", kHresultAccessDenied},
      {"delete Maintain", Who::Mallory, Op::Delete, brand + "Maintain", "", kHresultAccessDenied},
      {"run Maintain", Who::Mallory, Op::Run, brand + "Maintain", "", kHresultAccessDenied},
      {"folder at Maintain", Who::Mallory, Op::Register, brand + "Maintain\\x", "", kHresultAlreadyExists},
      {"a task in the brand's folder", Who::Mallory, Op::Register, brand + "Mine", "", kHresultAccessDenied},
      {"a folder in the brand's folder", Who::Mallory, Op::Register, brand + "Mine\\x", "", kHresultAccessDenied},
      {"delete the brand's folder", Who::Mallory, Op::DeleteFolder, "\\Zarvo", "", kHresultAccessDenied},
      // Per-user folders and tasks made by SYSTEM: their user may run them, nothing more.
      {"replace alice's Start", Who::Mallory, Op::Register, brand + alice_ + "\\Start", "", kHresultAccessDenied},
      {"run alice's Start", Who::Mallory, Op::Run, brand + alice_ + "\\Start", "", kHresultAccessDenied},
      {"delete alice's Start", Who::Mallory, Op::Delete, brand + alice_ + "\\Start", "", kHresultAccessDenied},
      {"a task in alice's folder", Who::Mallory, Op::Register, brand + alice_ + "\\New", "", kHresultAccessDenied},
      {"replace her own Start", Who::Mallory, Op::Register, brand + mallory_ + "\\Start", "", kHresultAccessDenied},
      {"delete her own Start", Who::Mallory, Op::Delete, brand + mallory_ + "\\Start", "", kHresultAccessDenied},
      {"a task in her own folder", Who::Mallory, Op::Register, brand + mallory_ + "\\New", "", kHresultAccessDenied},
      {"delete her own folder", Who::Mallory, Op::DeleteFolder, brand + mallory_, "", kHresultAccessDenied},
      {"run her own Start", Who::Mallory, Op::Run, brand + mallory_ + "\\Start"},
      // What an administrator registered elevated is not the same user's when not elevated.
      {"replace the admin's task", Who::Mallory, Op::Register, brand + "Admin", "", kHresultAccessDenied},
      {"replace it unelevated", Who::Alice, Op::Register, brand + "Admin", "", kHresultAccessDenied},
      {"delete it unelevated", Who::Alice, Op::Delete, brand + "Admin", "", kHresultAccessDenied},
      {"replace Maintain unelevated", Who::Alice, Op::Register, brand + "Maintain", "", kHresultAccessDenied},
      // The root folder: users register tasks there, which are theirs alone; no folders.
      {"replace alice's root task", Who::Mallory, Op::Register, "\\AliceTask", "", kHresultAccessDenied},
      {"run alice's root task", Who::Mallory, Op::Run, "\\AliceTask", "", kHresultAccessDenied},
      {"delete alice's root task", Who::Mallory, Op::Delete, "\\AliceTask", "", kHresultAccessDenied},
      {"a folder in the root", Who::Mallory, Op::Register, "\\Mine\\x", "", kHresultAccessDenied},
      {"another's principal", Who::Mallory, Op::Register, "\\Mine", "S-1-5-18", kHresultAccessDenied},
      {"a task in the root", Who::Mallory, Op::Register, "\\Mine"},
      {"replace her own root task", Who::Mallory, Op::Register, "\\Mine"},
      {"run her own root task", Who::Mallory, Op::Run, "\\Mine"},
      {"delete her own root task", Who::Mallory, Op::Delete, "\\Mine"},
  };
  for (const auto& attempt : by_users) {
    EXPECT_EQ(Try(attempt), attempt.code) << attempt.what;
  }

  // Refused registrations made nothing; SYSTEM's tasks are as SYSTEM left them.
  auto service = ConnectAsOperator(machine_.Root());
  ASSERT_TRUE(service);
  EXPECT_FALSE(service->GetFolder("\\Zarvo\\Mine"));
  EXPECT_FALSE(service->GetFolder("\\Mine"));
  auto maintain = service->GetTask("\\Zarvo\\Maintain");
  ASSERT_TRUE(maintain);
  EXPECT_EQ(maintain->definition.principal.user_id, "SYSTEM");
  EXPECT_EQ(maintain->definition.action->path, kUpdater);
  auto start = service->GetTask("\\Zarvo\\" + alice_ + "\\Start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->definition.principal.user_id, alice_);
  EXPECT_EQ(start->definition.action->path, kUpdater);

  // SYSTEM and elevated administrators change and delete whatever is there.
  const Attempt by_administrators[] = {
      {"elevated: replace mallory's task", Who::AliceElevated, Op::Register, "\\MalloryTask", "S-1-5-18"},
      {"elevated: replace a per-user task", Who::AliceElevated, Op::Register, brand + mallory_ + "\\Start", "S-1-5-18"},
      {"SYSTEM: delete alice's root task", Who::System, Op::Delete, "\\AliceTask"},
      {"elevated: delete a per-user folder", Who::AliceElevated, Op::DeleteFolder, brand + mallory_},
      {"SYSTEM: delete the admin's task", Who::System, Op::Delete, brand + "Admin"},
      {"elevated: delete the brand's folder", Who::AliceElevated, Op::DeleteFolder, "\\Zarvo"},
      {"SYSTEM: the root folder", Who::System, Op::DeleteFolder, "\\", "", kHresultAccessDenied},
  };
  for (const auto& attempt : by_administrators) {
    EXPECT_EQ(Try(attempt), attempt.code) << attempt.what;
  }
}

// With Maintain gone, its name cannot be taken by a folder or a task of a
// standard user: the brand's folder lets only SYSTEM and administrators add.
TEST_F(TaskSecurityTest, FreedNameInTheBrandsFolderStaysFreeForSystem) {
  ASSERT_TRUE(ConnectAs(Who::System).DeleteTask("\\Zarvo\\Maintain"));
  EXPECT_EQ(Try({"folder at Maintain", Who::Mallory, Op::Register, "\\Zarvo\\Maintain\\x"}), kHresultAccessDenied);
  EXPECT_EQ(Try({"task at Maintain", Who::Mallory, Op::Register, "\\Zarvo\\Maintain"}), kHresultAccessDenied);
  EXPECT_EQ(Try({"folder made unelevated", Who::Alice, Op::Register, "\\Zarvo\\Maintain\\x"}), kHresultAccessDenied);

  // A folder made by an administrator passes the brand folder's security on.
  EXPECT_EQ(Try({"elevated: a folder", Who::AliceElevated, Op::Register, "\\Zarvo\\Sub\\Deeper\\T", "S-1-5-18"}), 0U);
  EXPECT_EQ(Try({"a task below it", Who::Mallory, Op::Register, "\\Zarvo\\Sub\\Deeper\\Mine"}), kHresultAccessDenied);
  EXPECT_EQ(Try({"delete it", Who::Mallory, Op::DeleteFolder, "\\Zarvo\\Sub"}), kHresultAccessDenied);
  EXPECT_EQ(Try({"SYSTEM: Maintain again", Who::System, Op::Register, "\\Zarvo\\Maintain", "S-1-5-18"}), 0U);
}

}  // namespace
}  // namespace platform::taskscheduler
