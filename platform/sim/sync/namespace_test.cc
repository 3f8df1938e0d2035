// Private namespaces: who may create and open one, how long it lives, and
// mutexes named through its alias.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/sync.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/process.h"
#include "testing/mutex_probes.h"

namespace platform::sync {
namespace {

namespace proc = platform::process;

constexpr std::uint32_t kLongWait = 60'000;

template <typename T>
std::uint32_t CodeOf(const Result<T>& result) {
  return result ? 0 : result.error().Code().value_or(0xFFFF);
}

const BoundaryDescriptor kAdmins{"Updates", {security::kSidAdministrators}};

security::SecurityDescriptor Sddl(std::string_view text) {
  auto converted = security::ConvertStringSecurityDescriptor(text);
  if (!converted) throw std::runtime_error(converted.error().Message());
  return *converted;
}

class NamespaceTest : public testing_fixture::MachineTest {
 protected:
  static constexpr const char* kSystem = machine::kSystemSid;

  testing_support::MutexProbes probes_{machine_, ZARVO_MUTEX_PROBE};
};

// The caller's token must hold every SID of the boundary, as its user or as
// an enabled group, to create a namespace or open it.
TEST_F(NamespaceTest, OnlyCallersHoldingEverySidOfTheBoundaryCreateOrOpenIt) {
  struct Case {
    const char* name;
    std::string sid;
    bool elevated;
    std::vector<std::string> boundary;
    std::uint32_t code;
  };
  const std::vector<std::string> admins{security::kSidAdministrators};
  int made = 0;
  for (const Case& c : {
           Case{"SYSTEM", kSystem, true, admins, 0},
           Case{"elevated administrator", alice_, true, admins, 0},
           Case{"administrator not elevated", alice_, false, admins, kErrorAccessDenied},
           Case{"standard user", bob_, false, admins, kErrorAccessDenied},
           Case{"a boundary of the caller's account", bob_, false, {bob_}, 0},
           Case{"SYSTEM and another account's boundary", kSystem, true, {bob_}, kErrorAccessDenied},
           Case{"one SID of two missing", alice_, true, {security::kSidAdministrators, bob_}, kErrorAccessDenied},
           Case{"a group every token holds", bob_, false, {security::kSidUsers}, 0},
           Case{"a boundary of no SID", bob_, false, {}, 0},
       }) {
    SCOPED_TRACE(c.name);
    machine_.RunAs(c.sid, c.elevated);
    const BoundaryDescriptor boundary{"Rules" + std::to_string(made++), c.boundary};
    auto created = CreatePrivateNamespace(nullptr, boundary, "rules");
    EXPECT_EQ(CodeOf(created), c.code) << "create";
    // While the handle is open it exists; the second caller opens it.
    EXPECT_EQ(CodeOf(OpenPrivateNamespace(boundary, "again")), c.code) << "open";
  }
}

// A namespace SYSTEM made: the boundary keeps out whoever is outside it, the
// descriptor given at its creation whoever it does not allow; nobody makes it
// a second time.
TEST_F(NamespaceTest, NamespaceThatExistsOpensToCallersInsideTheBoundaryThatItsDescriptorAllows) {
  machine_.RunAs(kSystem, true);
  auto open = CreatePrivateNamespace(nullptr, kAdmins, "updates");  // default: Administrators and SYSTEM
  ASSERT_TRUE(open) << open.error().Message();
  const BoundaryDescriptor closed_boundary{"SystemOnly", {security::kSidAdministrators}};
  const auto system_only = Sddl("D:P(A;;GA;;;SY)");
  auto closed = CreatePrivateNamespace(&system_only, closed_boundary, "closed");
  ASSERT_TRUE(closed) << closed.error().Message();

  struct Case {
    const char* name;
    std::string sid;
    bool elevated;
    std::uint32_t open, open_closed, create;
  };
  for (const Case& c : {
           Case{"SYSTEM", kSystem, true, 0, 0, kErrorAlreadyExists},
           Case{"elevated administrator", alice_, true, 0, kErrorAccessDenied, kErrorAlreadyExists},
           Case{"administrator not elevated", alice_, false, kErrorAccessDenied, kErrorAccessDenied,
                kErrorAccessDenied},
           Case{"standard user", bob_, false, kErrorAccessDenied, kErrorAccessDenied, kErrorAccessDenied},
       }) {
    SCOPED_TRACE(c.name);
    machine_.RunAs(c.sid, c.elevated);
    EXPECT_EQ(CodeOf(OpenPrivateNamespace(kAdmins, "mine")), c.open);
    EXPECT_EQ(CodeOf(OpenPrivateNamespace(closed_boundary, "mine")), c.open_closed);
    EXPECT_EQ(CodeOf(CreatePrivateNamespace(nullptr, kAdmins, "mine")), c.create);
  }
}

// The namespace exists while a handle of any process is open, also when its
// creator's ended; after the last one it is gone and can be made anew.
TEST_F(NamespaceTest, NamespaceLivesWhileAnyProcessHoldsAHandle) {
  machine_.RunAs(kSystem, true);
  EXPECT_EQ(CodeOf(OpenPrivateNamespace(kAdmins, "updates")), kErrorFileNotFound);
  auto creator = probes_.Start({kSystem, true, 0}, "updates\\Held", {"--boundary", kAdmins.name, "--alias", "updates"});
  ASSERT_EQ(creator.Event("namespace"), 0);
  EXPECT_EQ(CodeOf(CreatePrivateNamespace(nullptr, kAdmins, "updates")), kErrorAlreadyExists);
  auto mine = OpenPrivateNamespace(kAdmins, "updates");
  ASSERT_TRUE(mine) << mine.error().Message();

  ASSERT_TRUE(proc::TerminateProcess(creator.process.process, 1));
  ASSERT_EQ(proc::WaitForSingleObject(creator.process.process, kLongWait).value_or(proc::kWaitTimeout),
            proc::kWaitObject0);
  EXPECT_EQ(CodeOf(CreatePrivateNamespace(nullptr, kAdmins, "updates")), kErrorAlreadyExists);

  mine->Close();
  EXPECT_EQ(CodeOf(OpenPrivateNamespace(kAdmins, "updates")), kErrorFileNotFound);
  EXPECT_TRUE(CreatePrivateNamespace(nullptr, kAdmins, "updates"));
}

// "<alias>\<name>" is a mutex of the namespace that this process holds open
// under that alias, whatever alias another process gave it; without an open
// handle the alias names nothing, and a mutex already opened in it stays usable.
TEST_F(NamespaceTest, MutexNamedThroughTheAliasOfAnOpenHandleLivesInTheNamespace) {
  machine_.RunAs(kSystem, true);
  auto holder = probes_.Start({kSystem, true, 0}, "theirs\\Mutex", {"--boundary", kAdmins.name, "--alias", "theirs"});
  ASSERT_EQ(holder.Event("wait"), kWaitObject0);

  EXPECT_EQ(CodeOf(CreateMutex(nullptr, "mine\\Mutex")), kErrorPathNotFound);
  auto space = OpenPrivateNamespace(kAdmins, "mine");
  ASSERT_TRUE(space) << space.error().Message();
  auto mutex = CreateMutex(nullptr, "mine\\Mutex");
  ASSERT_TRUE(mutex) << mutex.error().Message();
  EXPECT_TRUE(mutex->AlreadyExisted());
  EXPECT_EQ(WaitForSingleObject(*mutex, 0).value_or(kWaitFailed), kWaitTimeout);
  EXPECT_EQ(CodeOf(CreateMutex(nullptr, "theirs\\Mutex")), kErrorPathNotFound) << "their alias is theirs";
  auto global = CreateMutex(nullptr, "Global\\Mutex");
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->AlreadyExisted()) << "session 0's namespace is another";

  space->Close();
  EXPECT_EQ(CodeOf(CreateMutex(nullptr, "mine\\Mutex")), kErrorPathNotFound);
  holder.Release();
  EXPECT_EQ(WaitForSingleObject(*mutex, kLongWait).value_or(kWaitFailed), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(*mutex));
}

TEST_F(NamespaceTest, BoundaryWithoutNameAndAliasesThatCannotPrefixANameAreRefused) {
  machine_.RunAs(kSystem, true);
  struct Case {
    std::string boundary, alias;
  };
  for (const Case& c : {Case{"", "updates"}, Case{"Updates", ""}, Case{"Updates", "a\\b"}, Case{"Updates", "Global"},
                        Case{"Updates", "Local"}}) {
    const BoundaryDescriptor boundary{c.boundary, {security::kSidAdministrators}};
    EXPECT_EQ(CodeOf(CreatePrivateNamespace(nullptr, boundary, c.alias)), kErrorInvalidParameter) << c.alias;
    EXPECT_EQ(CodeOf(OpenPrivateNamespace(boundary, c.alias)), kErrorInvalidParameter) << c.alias;
  }
}

}  // namespace
}  // namespace platform::sync
