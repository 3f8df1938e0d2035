// The running process's account, elevation and session.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/identity.h"
#include "simcontrol/identity.h"
#include "simcontrol/machine.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform {
namespace {

class IdentityTest : public ::testing::Test {
 protected:
  // Loads the machine from disk on each call, so the SID is the one stored for this scratch
  // machine and no test needs a fixed value. The name must be an account of the machine, since the
  // result is dereferenced unchecked.
  std::string Sid(std::string_view name) const {
    return machine::Load(machine_.Root()).value().FindAccountByName(name)->sid;
  }
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
};

TEST_F(IdentityTest, DefaultsToTheConsoleUserNotElevated) {
  auto id = CurrentIdentity();
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->sid, Sid("alice"));
  EXPECT_EQ(id->name, "alice");
  EXPECT_EQ(id->domain, "DESKTOP-SIM");
  EXPECT_EQ(id->profile, "C:\\Users\\alice");
  // Being an administrator and being elevated are separate answers: alice is an admin here and
  // still runs non-elevated.
  EXPECT_TRUE(id->admin);
  EXPECT_FALSE(id->elevated);
  EXPECT_EQ(id->session, 1u);
  EXPECT_FALSE(id->IsSystem());
}

TEST_F(IdentityTest, FollowsTheIdentityVariablesAsTheyChange) {
  machine_.RunAs(Sid("bob"), false);
  auto bob = CurrentIdentity();
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->name, "bob");
  EXPECT_FALSE(bob->admin);
  EXPECT_EQ(bob->session, 0u) << "bob is not logged on";

  ::setenv(kIdentitySessionEnv, "3", 1);
  // The session variable overrides the session alone; text that is not a number makes the whole
  // look-up fail instead of falling back to a default.
  EXPECT_EQ(CurrentIdentity().value().session, 3u);
  ::setenv(kIdentitySessionEnv, "three", 1);
  EXPECT_FALSE(CurrentIdentity());

  // The session "three" set above no longer counts after RunAs, as the session 0 expected below
  // shows.
  machine_.RunAs(machine::kSystemSid, false);
  auto system = CurrentIdentity();
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->IsSystem());
  EXPECT_TRUE(system->elevated) << "SYSTEM is always elevated";
  EXPECT_EQ(system->session, 0u);
  EXPECT_EQ(system->name, "SYSTEM");

  machine_.RunAs(Sid("alice"), true);
  EXPECT_TRUE(CurrentIdentity().value().elevated);
  machine_.RunAs("S-1-5-21-1-2-3-4242", false);
  EXPECT_FALSE(CurrentIdentity());
}

TEST_F(IdentityTest, IsReadAgainForAnotherMachineOrAChangedOne) {
  std::string first = CurrentIdentity().value().sid;
  {
    // While `other` lives it is the current machine, and the first one is current again once the
    // block ends, so an identity kept from the earlier call would show up as a wrong SID.
    testing_support::ScratchMachine other;
    EXPECT_NE(CurrentIdentity().value().sid, first);
  }
  EXPECT_EQ(CurrentIdentity().value().sid, first);

  auto info = machine::Load(machine_.Root()).value();
  // Replaces the logged-on users on disk behind the running process: with bob alone on the
  // console, he becomes the default identity.
  info.sessions = {machine::Session{2, Sid("bob"), true}};
  ASSERT_TRUE(machine::Save(machine_.Root(), info));
  EXPECT_EQ(CurrentIdentity().value().name, "bob");
  info.sessions.clear();
  ASSERT_TRUE(machine::Save(machine_.Root(), info));
  EXPECT_FALSE(CurrentIdentity()) << "nobody is logged on and no account was given";
}

}  // namespace
}  // namespace platform
