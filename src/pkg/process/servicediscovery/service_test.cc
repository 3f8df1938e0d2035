/*
 * Checks the discovery record from its JSON text to its file on a simulated machine. The first
 * tests call Encode, Decode and path on values alone. The RecordFilesTest group runs as SYSTEM and
 * goes through save, SafeReplaceFile, Register and UnRegister, comparing the bytes left on disk.
 * The rest covers a Discovery without a folder, the parsing of ports from addresses and the
 * system-wide folder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "testing/hostile_json.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace servicediscovery {
namespace {

// The exact text matters, since it is compared byte for byte: no spaces, Name before Pid before
// Port, and no Port key when the value is 0.
TEST(ServiceRecordTest, EncodesCompactlyAndLeavesOutAZeroPort) {
  EXPECT_EQ(Encode({"vss", 4242, 50123}), R"({"Name":"vss","Pid":4242,"Port":50123})");
  EXPECT_EQ(Encode({"windowsapp", 7, 0}), R"({"Name":"windowsapp","Pid":7})");
}

TEST(ServiceRecordTest, DecodesWhatWritersWrite) {
  struct Case {
    std::string json;
    Service want;
  };
  // Besides the two written forms, this covers keys in other letter cases, an unknown key,
  // surrounding spaces, and missing or null fields, which keep their defaults.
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

// Covers texts that do not parse, JSON that is not an object, and fields of the wrong type. The
// last Pid is an integer but too large for a signed 64-bit field.
TEST(ServiceRecordTest, RefusesWhatIsNoRecord) {
  for (const std::string json : {"", "{", "[]", "null", R"({"Name":5})", R"({"Pid":"12"})", R"({"Pid":1.5})",
                                 R"({"Port":true})", R"({"Pid":18446744073709551615})"}) {
    auto got = Decode(json);
    ASSERT_FALSE(got) << json;
    // The shared prefix holds for parser errors and for Decode's own field checks alike.
    EXPECT_TRUE(got.error().Message().starts_with("decode service record: ")) << got.error().Message();
  }
}

TEST(ServiceRecordTest, PathIsTheLowerCasedNameInTheFolder) {
  EXPECT_EQ(Service{"VSS"}.path("C:\\ProgramData\\Brand\\ServiceDiscovery"), "C:\\ProgramData\\Brand\\ServiceDiscovery\\vss");
  // Forward slashes become backslashes and the trailing one is dropped, so the joined path has a
  // single separator before the name.
  EXPECT_EQ(Service{"WindowsApp"}.path("C:/Users/alice/SD/"), "C:\\Users\\alice\\SD\\windowsapp");
  EXPECT_EQ(Service{"\u00c4PP"}.path("C:\\SD"), "C:\\SD\\\u00e4pp");
  // Greek and Nordic capitals are lowered too, so the mapping is not limited to ASCII.
  EXPECT_EQ(Service{"\u0394\u0399\u0391 \u00d8YE"}.path("C:\\SD"), "C:\\SD\\\u03b4\u03b9\u03b1 \u00f8ye");
}

TEST(ServiceRecordTest, HostileJsonIsADecodeErrorNotACrash) {
  // The callback places a value under "Extra", a key Decode reads past, so a refusal of such a
  // document has to come from the parser and not from a field check.
  for (const auto& c : testing_support::HostileDocuments(
           [](std::string_view value) { return R"({"Name":"vss","Pid":1,"Extra":)" + std::string(value) + "}"; })) {
    auto got = Decode(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Message().starts_with("decode service record: ")) << got.error().Message();
    // The expected reason must appear in the message, so a document refused for some other cause
    // fails the test.
    EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << c.name << ": " << got.error().Message();
  }
}

// Fixture for tests that touch files. They put records at kRecord and read them back there
// directly, so the result does not depend on Find or Decode.
class RecordFilesTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kDir = "C:\\ProgramData\\Brand\\ServiceDiscovery";
  // The file for the name "vss" in any letter case: kDir joined with the lower-cased name.
  static constexpr std::string_view kRecord = "C:\\ProgramData\\Brand\\ServiceDiscovery\\vss";
  // The service writes its record as SYSTEM.
  RecordFilesTest() { machine_.RunAs(platform::machine::kSystemSid, true); }
  testing_support::ScratchMachine machine_;
};

TEST_F(RecordFilesTest, ReplacingRewritesALongerLeftoverTemporaryFileAndTheOldRecord) {
  machine_.WriteFile(kRecord, R"({"Name":"vss","Pid":1,"Port":1})");
  // 200 characters is far longer than the 38-byte record, so a temporary file that was not
  // truncated would leave x's after the JSON.
  machine_.WriteFile(std::string(kRecord) + ".tmp", std::string(200, 'x'));

  ASSERT_TRUE(Service({"vss", 4242, 50123}).save(kDir));

  EXPECT_EQ(machine_.ReadFile(kRecord), R"({"Name":"vss","Pid":4242,"Port":50123})");
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(std::string(kRecord) + ".tmp")));
}

TEST_F(RecordFilesTest, RecordThatCannotBeReplacedStaysWhole) {
  machine_.WriteFile(kRecord, R"({"Name":"vss","Pid":1,"Port":1})");
  // The hold is on the record and not on the temporary file, so opening, writing and closing
  // succeed and the final rename is what fails.
  auto held = platform::fs::HoldExclusive(kRecord);
  ASSERT_TRUE(held);

  auto saved = Service({"vss", 4242, 50123}).save(kDir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Code(), platform::kErrorSharingViolation) << saved.error().Message();
  // The hold is released before the content is read back.
  ASSERT_TRUE(held->Close());
  EXPECT_EQ(machine_.ReadFile(kRecord), R"({"Name":"vss","Pid":1,"Port":1})");
}

TEST_F(RecordFilesTest, WriteThatStopsShortFailsAndLeavesTheRecordAsItWas) {
  const std::string old_record = R"({"Name":"vss","Pid":1,"Port":1})";
  machine_.WriteFile(kRecord, old_record);
  // Longer than the 4096-byte limit set below, so the write has to stop part-way.
  const std::string data(10000, 'x');
  // In a child process whose file-size limit lets a write go 4096 bytes far,
  // as a volume that fills up part-way does.
  auto save_with_limit = [&] {
    // Exceeding the limit raises SIGXFSZ, which ends a process by default. With the signal
    // ignored, the write reports a short count instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = SafeReplaceFile(kRecord, data);
    // The parent sees just the child's exit code and its stderr, so the error and the comparison
    // are printed for the pattern below to match.
    std::fprintf(stderr, "[%s] record unchanged: %d\n", saved ? "saved" : saved.error().Message().c_str(),
                 machine_.ReadFile(kRecord) == old_record);
    // Ends the child at once, without running the exit handlers and static destructors it shares
    // with the test program.
    std::_Exit(0);
  };
  EXPECT_EXIT(save_with_limit(), ::testing::ExitedWithCode(0),
              "\\[Invalid write: 4096 != 10000\\] record unchanged: 1");
}

// Follows one record from Register to UnRegister in a folder that did not exist before.
TEST_F(RecordFilesTest, RegisterCreatesTheFolderAndAnnouncesInTheCallersCase) {
  logger::Capture capture;
  ASSERT_TRUE(NewWithDatadir(kDir).Register("VSS", 4242, 50123));

  EXPECT_EQ(machine_.ReadFile(kRecord), R"({"Name":"VSS","Pid":4242,"Port":50123})");
  // The announced path ends in VSS as the caller wrote it, although the file on disk is vss.
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{
                                 "announced C:\\ProgramData\\Brand\\ServiceDiscovery\\VSS on pid 4242 port 50123"});

  // "Vss" lower-cases to the same file, so a different spelling still removes the record.
  ASSERT_TRUE(NewWithDatadir(kDir).UnRegister({"Vss", 4242, 50123}));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(kRecord)));
  // Removing a record that is already gone is an error the caller can recognise as not-exist, not
  // a silent success.
  auto again = NewWithDatadir(kDir).UnRegister({"vss"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsNotExist(again.error())) << again.error().Message();
}

TEST_F(RecordFilesTest, NamesThatAreNoSingleComponentNeverBecomePaths) {
  // From kDir, "..\precious" leads to this file, so UnRegister would delete it if the name were
  // joined unchecked.
  machine_.WriteFile("C:\\ProgramData\\Brand\\precious", "keep");
  const auto d = NewWithDatadir(kDir);
  // Both kinds of separator, the two dot names, an empty name, and a colon, which Windows uses for
  // drives and file streams.
  for (const std::string name : {"..\\precious", "../precious", "..", ".", "", "a:b", "x\\y"}) {
    auto unregistered = d.UnRegister({name});
    ASSERT_FALSE(unregistered) << name;
    EXPECT_TRUE(unregistered.error().Message().starts_with("invalid service name ")) << name;
    EXPECT_FALSE(d.Register(name, 1, 1)) << name;
    EXPECT_FALSE(d.Find(name)) << name;
  }
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Brand\\precious"), "keep");
}

// A default-constructed Discovery has no folder behind it, and its operations return a fixed error
// that callers can test for with Is.
TEST(NullDiscoveryTest, EveryOperationIsNotImplemented) {
  const Discovery null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_TRUE(null.Find("vss").error().Is(kErrNotimplemented));
  EXPECT_TRUE(null.Validate().error().Is(kErrNotimplemented));
  EXPECT_TRUE(null.UnRegister({"vss"}).error().Is(kErrNotimplemented));
  EXPECT_TRUE(null.Register("vss", 1, 1).error().Is(kErrNotimplemented));
  EXPECT_EQ(null.Find("vss").error().Message(), "Not implemented on this platform");
}

}  // namespace
}  // namespace servicediscovery

namespace servicediscovery {
namespace {

TEST(ParsePortTest, TakesTheLastPartAsASigned32BitNumber) {
  struct Case {
    const char* address;
    std::int32_t port;
  };
  // The port is what follows the last colon, so "[::1]:443" gives 443 and "a:b:+7" gives 7. A sign
  // is accepted, and 2147483647 is the largest value that fits.
  for (const Case& c : {Case{"127.0.0.1:50123", 50123}, Case{"[::1]:443", 443}, Case{"a:b:+7", 7},
                        Case{":0", 0}, Case{"h:2147483647", 2147483647}, Case{"h:-1", -1}}) {
    auto port = ParsePort(c.address);
    ASSERT_TRUE(port.has_value()) << c.address << ": " << port.error().Message();
    EXPECT_EQ(*port, c.port) << c.address;
  }
}

TEST(ParsePortTest, RefusesAddressesWithoutAPortNumber) {
  struct Case {
    const char* address;
    const char* error;
  };
  // An address without a colon has its own message; "h:" has one and fails later, as an empty
  // number. 2147483648 and -2147483649 lie one step outside the 32-bit range and are reported as
  // out of range, not as bad syntax.
  for (const Case& c : {
           Case{"127.0.0.1", "invalid addr. expected host:port"},
           Case{"", "invalid addr. expected host:port"},
           Case{"h:", R"(strconv.ParseInt: parsing "": invalid syntax)"},
           Case{"h:80x", R"(strconv.ParseInt: parsing "80x": invalid syntax)"},
           Case{"h:+-1", R"(strconv.ParseInt: parsing "+-1": invalid syntax)"},
           Case{"h:2147483648", R"(strconv.ParseInt: parsing "2147483648": value out of range)"},
           Case{"h:-2147483649", R"(strconv.ParseInt: parsing "-2147483649": value out of range)"},
       }) {
    auto port = ParsePort(c.address);
    ASSERT_FALSE(port.has_value()) << c.address;
    EXPECT_EQ(port.error().Message(), c.error) << c.address;
  }
}

// Raw returns the path with forward slashes, as it was composed from the brand's data folder name,
// so the comparison uses them too.
TEST(SystemwideDiscoveryTest, IsTheBrandsProgramDataFolderJoinedWithServiceDiscovery) {
  testing_support::ScratchMachine machine;
  const auto& brand = whitelabels::CurrentConfig();
  EXPECT_EQ(GetSystemwideServiceDiscovery(brand).Raw(),
            "C:/ProgramData/" + brand.DataFolderName() + "/ServiceDiscovery");
}

}  // namespace
}  // namespace servicediscovery
