#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace servicediscovery {
namespace {

TEST(ServiceRecordTest, EncodesCompactlyAndLeavesOutAZeroPort) {
  EXPECT_EQ(Encode({"vss", 4242, 50123}), R"({"Name":"vss","Pid":4242,"Port":50123})");
  EXPECT_EQ(Encode({"windowsapp", 7, 0}), R"({"Name":"windowsapp","Pid":7})");
}

TEST(ServiceRecordTest, DecodesWhatWritersWrite) {
  struct Case {
    std::string json;
    Service want;
  };
  const Case cases[] = {
      {R"({"Name":"vss","Pid":4242,"Port":50123})", {"vss", 4242, 50123}},
      {R"({"Name":"windowsapp","Pid":7})", {"windowsapp", 7, 0}},
      {R"({"name":"vss","PID":1,"port":2,"Extra":[1]})", {"vss", 1, 2}},
      {R"( {"Pid":3} )", {"", 3, 0}},
      {R"({"Name":null,"Pid":null})", {"", 0, 0}},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(ServiceRecordTest, RefusesWhatIsNoRecord) {
  for (const std::string json : {"", "{", "[]", "null", R"({"Name":5})", R"({"Pid":"12"})", R"({"Pid":1.5})",
                                 R"({"Port":true})", R"({"Pid":18446744073709551615})"}) {
    auto got = Decode(json);
    ASSERT_FALSE(got) << json;
    EXPECT_TRUE(got.error().Message().starts_with("decode service record: ")) << got.error().Message();
  }
}

TEST(ServiceRecordTest, PathIsTheLowerCasedNameInTheFolder) {
  EXPECT_EQ(Service{"VSS"}.path("C:\\ProgramData\\Brand\\ServiceDiscovery"), "C:\\ProgramData\\Brand\\ServiceDiscovery\\vss");
  EXPECT_EQ(Service{"WindowsApp"}.path("C:/Users/alice/SD/"), "C:\\Users\\alice\\SD\\windowsapp");
}

class RecordFilesTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kDir = "C:\\ProgramData\\Brand\\ServiceDiscovery";
  static constexpr std::string_view kRecord = "C:\\ProgramData\\Brand\\ServiceDiscovery\\vss";
  testing_support::ScratchMachine machine_;
};

TEST_F(RecordFilesTest, ReplacingRewritesALongerLeftoverTemporaryFileAndTheOldRecord) {
  machine_.WriteFile(kRecord, R"({"Name":"vss","Pid":1,"Port":1})");
  machine_.WriteFile(std::string(kRecord) + ".tmp", std::string(200, 'x'));

  ASSERT_TRUE(Service({"vss", 4242, 50123}).save(kDir));

  EXPECT_EQ(machine_.ReadFile(kRecord), R"({"Name":"vss","Pid":4242,"Port":50123})");
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(std::string(kRecord) + ".tmp")));
}

TEST_F(RecordFilesTest, RecordThatCannotBeReplacedStaysWhole) {
  machine_.WriteFile(kRecord, R"({"Name":"vss","Pid":1,"Port":1})");
  auto held = platform::fs::HoldExclusive(kRecord);
  ASSERT_TRUE(held);

  auto saved = Service({"vss", 4242, 50123}).save(kDir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Code(), platform::kErrorSharingViolation) << saved.error().Message();
  ASSERT_TRUE(held->Close());
  EXPECT_EQ(machine_.ReadFile(kRecord), R"({"Name":"vss","Pid":1,"Port":1})");
}

TEST_F(RecordFilesTest, RegisterCreatesTheFolderAndAnnouncesInTheCallersCase) {
  logger::Capture capture;
  ASSERT_TRUE(NewWithDatadir(kDir).Register("VSS", 4242, 50123));

  EXPECT_EQ(machine_.ReadFile(kRecord), R"({"Name":"VSS","Pid":4242,"Port":50123})");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{
                                 "announced C:\\ProgramData\\Brand\\ServiceDiscovery\\VSS on pid 4242 port 50123"});

  ASSERT_TRUE(NewWithDatadir(kDir).UnRegister({"Vss", 4242, 50123}));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(kRecord)));
  auto again = NewWithDatadir(kDir).UnRegister({"vss"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsNotExist(again.error())) << again.error().Message();
}

TEST_F(RecordFilesTest, NamesThatAreNoSingleComponentNeverBecomePaths) {
  machine_.WriteFile("C:\\ProgramData\\Brand\\precious", "keep");
  const auto d = NewWithDatadir(kDir);
  for (const std::string name : {"..\\precious", "../precious", "..", ".", "", "a:b", "x\\y"}) {
    auto unregistered = d.UnRegister({name});
    ASSERT_FALSE(unregistered) << name;
    EXPECT_TRUE(unregistered.error().Message().starts_with("invalid service name ")) << name;
    EXPECT_FALSE(d.Register(name, 1, 1)) << name;
    EXPECT_FALSE(d.Find(name)) << name;
  }
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Brand\\precious"), "keep");
}

TEST(NullDiscoveryTest, EveryOperationIsNotImplemented) {
  const Discovery null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_TRUE(null.Find("vss").error().Is(ErrNotimplemented));
  EXPECT_TRUE(null.Validate().error().Is(ErrNotimplemented));
  EXPECT_TRUE(null.UnRegister({"vss"}).error().Is(ErrNotimplemented));
  EXPECT_TRUE(null.Register("vss", 1, 1).error().Is(ErrNotimplemented));
  EXPECT_EQ(null.Find("vss").error().Message(), "Not implemented on this platform");
}

}  // namespace
}  // namespace servicediscovery
