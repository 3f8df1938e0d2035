// The machine-wide discovery folder in the brand's ProgramData folder, where
// every user may add files: what a standard user plants there before the
// service (SYSTEM) publishes its record is never followed nor taken as the
// service's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace servicediscovery {
namespace {

namespace fs = platform::fs;
namespace security = platform::security;
namespace stdfs = std::filesystem;

// Plays two accounts in turn on one scratch machine: bob, a standard user, plants something at the
// discovery folder's path or inside it, then SYSTEM registers the service "vss" there. Every case
// ends in the same checks: the links' target is unchanged, folder and record belong to SYSTEM, and
// bob can read but not add. The machine is shared by all cases, so each starts by removing the
// folder the one before left. RunAs sets the account for whatever follows, which is why AsSystem
// always switches back to bob.
constexpr std::string_view kBrand = "C:\\ProgramData\\Zarvo";
constexpr std::string_view kDir = "C:\\ProgramData\\Zarvo\\ServiceDiscovery";
constexpr std::string_view kTarget = "C:\\Windows\\Target";
// Bears the record's own name, so a record written through a junction to the target folder would
// land on this file and change its text.
constexpr std::string_view kKept = "C:\\Windows\\Target\\vss";

std::string In(std::string_view folder, std::string_view name) { return std::string(folder) + "\\" + std::string(name); }

class BrandFolderDiscovery : public ::testing::Test {
 protected:
  BrandFolderDiscovery() {
    bob_ = platform::machine::Load(machine_.Root())->FindAccountByName("bob")->sid;
    machine_.WriteFile(std::string(kKept), "kept");
    machine_.RunAs(bob_, false);
    EXPECT_TRUE(fs::MkdirAll(kBrand)) << "bob makes the brand's folder, as his run would";
  }

  // Runs `step` as SYSTEM, then goes back to bob.
  void AsSystem(const std::function<void()>& step) const {
    // A failed ASSERT inside `step` only leaves that function, so the switch back to bob still
    // happens.
    machine_.RunAs(platform::machine::kSystemSid, true);
    step();
    machine_.RunAs(bob_, false);
  }

  [[nodiscard]] std::string Owner(std::string_view path) const {
    auto sd = security::GetNamedSecurityInfo(path);
    // On failure the error text takes the place of the SID, so a failed comparison prints the
    // cause.
    return sd ? sd->owner : sd.error().Message();
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}}};
  std::string bob_;
};

TEST_F(BrandFolderDiscovery, WhatAUserPlantedIsNeitherFollowedNorTakenAsTheServicesRecord) {
  const auto discovery = NewInBrandFolder(localpath::NewFromPublicString(std::string(kDir)).value());
  const auto pid = static_cast<std::int64_t>(platform::process::GetCurrentProcessId());
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // In the first three cases SYSTEM has no folder of its own yet, so OpenOwnFolder has to make
  // one. In the last three it keeps the existing folder, and CreateNew or Replace must deal with
  // the planted entry.
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"a junction as the discovery folder", [] { ASSERT_TRUE(fs::CreateJunction(kDir, kTarget)); }},
      {"his own folder with his record",
       [] {
         ASSERT_TRUE(fs::Mkdir(kDir));
         auto f = fs::OpenFile(In(kDir, "vss"), fs::kWrite | fs::kCreate);
         ASSERT_TRUE(f);
         ASSERT_TRUE(f->Write(R"({"Name":"vss","Pid":1,"Port":1})"));
       }},
      {"a link as the temporary record in the folder an earlier version made",
       [this] {
         AsSystem([] { ASSERT_TRUE(fs::MkdirAll(kDir)); });
         ASSERT_TRUE(fs::CreateSymbolicLink(In(kDir, "vss.tmp"), kKept));
       }},
      {"a link as the record in the folder an earlier version made",
       [this] {
         AsSystem([] { ASSERT_TRUE(fs::MkdirAll(kDir)); });
         ASSERT_TRUE(fs::CreateSymbolicLink(In(kDir, "vss"), kKept));
       }},
      {"his own file as the temporary record in the folder an earlier version made",
       [this] {
         // Made by a plain MkdirAll without the protected record, which is why bob can still add a
         // file to it.
         AsSystem([] { ASSERT_TRUE(fs::MkdirAll(kDir)); });
         auto f = fs::OpenFile(In(kDir, "vss.tmp"), fs::kWrite | fs::kCreate);
         ASSERT_TRUE(f);
         ASSERT_TRUE(f->Write("his"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Done as SYSTEM because the previous case ends with a folder in which bob may not write.
    AsSystem([] { ASSERT_TRUE(fs::RemoveAll(kDir)); });
    c.plant();

    AsSystem([&] {
      auto registered = discovery.Register("vss", pid, 4242);
      EXPECT_TRUE(registered) << registered.error().Message();
    });

    EXPECT_EQ(machine_.ReadFile(kKept), "kept") << "written through a link";
    std::vector<std::string> target;
    for (const auto& e : stdfs::directory_iterator(machine_.Host(kTarget))) target.push_back(e.path().filename());
    // The listing must hold the kept file alone; a leftover "vss.tmp" would also show that the
    // junction was followed.
    EXPECT_EQ(target, std::vector<std::string>{"vss"}) << "made through a link";
    // Lstat looks at the entry itself, so a junction still standing here would not pass for the
    // folder behind it.
    auto dir = fs::Lstat(kDir);
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->IsDir());
    EXPECT_EQ(Owner(kDir), platform::machine::kSystemSid);
    EXPECT_FALSE(fs::Lstat(In(kDir, "vss")).value().IsReparsePoint());
    EXPECT_EQ(Owner(In(kDir, "vss")), platform::machine::kSystemSid);
    EXPECT_EQ(machine_.ReadFile(In(kDir, "vss")), fmt::format(R"({{"Name":"vss","Pid":{},"Port":4242}})", pid));
    // bob may read the record but no longer plant one.
    EXPECT_TRUE(fs::OpenFile(In(kDir, "vss"), fs::kRead));
    // Bob could add files in this place before Register, so the refusal shows that the folder's
    // protected record took effect.
    EXPECT_FALSE(fs::OpenFile(In(kDir, "other"), fs::kWrite | fs::kCreate));

    AsSystem([&] { EXPECT_TRUE(discovery.UnRegister(Service{"vss", pid, 4242})); });
    EXPECT_FALSE(fs::Lstat(In(kDir, "vss")));
  }
}

}  // namespace
}  // namespace servicediscovery
