// Windows paths to host files below the machine root and back.
#include <gtest/gtest.h>

#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::machine {
namespace {

namespace stdfs = std::filesystem;
using sim::testutil::CodeOf;

// Adds the stored spellings that the lookups below must find to a machine made for each test.
class PathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(machine_.Root() / "shares" / "SRV" / "Data");
    // The name begins with a letter outside ASCII, so finding it as "ÄRGER" needs more than ASCII
    // case folding.
    stdfs::create_directories(machine_.Root() / "drives" / "C" / "Users" / "alice" / "ärger");
  }
  stdfs::path C() const { return machine_.Root() / "drives" / "C"; }

  testing_support::ScratchMachine machine_;
};

// A part that exists takes its stored spelling; one that does not keeps the caller's. Whole host
// paths are compared, so a wrong letter case fails just as a wrong folder does.
TEST_F(PathMappingTest, ToHostFindsExistingNamesWithoutRegardToCaseAndKeepsNewOnesAsGiven) {
  struct Case {
    std::string_view windows;
    stdfs::path host;  // below the root
  };
  // An unknown share still maps to a host path, whereas an unknown drive is refused in the next
  // test.
  const Case cases[] = {
      {"C:\\Users\\alice\\Desktop", "drives/C/Users/alice/Desktop"},
      {"c:\\USERS\\Alice\\desktop", "drives/C/Users/alice/Desktop"},
      {"C:/Program files/Zarvo/App.EXE", "drives/C/Program Files/Zarvo/App.EXE"},
      {"\\\\?\\C:\\users\\ALICE\\New\\File.txt", "drives/C/Users/alice/New/File.txt"},
      {"\\\\.\\c:\\windows", "drives/C/Windows"},
      {"c:\\", "drives/C"},
      {"C:\\Users\\\\alice\\.\\Desktop\\", "drives/C/Users/alice/Desktop"},
      {"C:\\Users\\alice\\ÄRGER\\x", "drives/C/Users/alice/ärger/x"},
      {"\\\\srv\\data\\f.txt", "shares/SRV/Data/f.txt"},
      {"\\\\?\\UNC\\Srv\\DATA\\f.txt", "shares/SRV/Data/f.txt"},
      {"\\\\other\\share\\x", "shares/other/share/x"},
  };
  for (const auto& c : cases) {
    auto host = ToHost(machine_.Root(), c.windows);
    ASSERT_TRUE(host) << c.windows << ": " << host.error().Message();
    EXPECT_EQ(*host, machine_.Root() / c.host) << c.windows;
  }
}

TEST_F(PathMappingTest, ToHostRefusesWhatWouldLeaveTheMachineOrIsNoWindowsName) {
  struct Case {
    std::string_view windows;
    std::uint32_t code;
  };
  // The path with three ".." is one folder deep: the first undoes "a", the second would climb
  // above the drive, and the result is a refusal, not a path held at the root.
  const Case cases[] = {
      {"D:\\x", kErrorPathNotFound},                // no such drive
      {"relative\\x", kErrorPathNotFound},          // not absolute
      {"\\rooted", kErrorPathNotFound},             // no drive
      {"C:relative", kErrorPathNotFound},           // drive-relative
      {"\\\\?\\Volume{1}\\x", kErrorPathNotFound},  // no drive letter
      {"C:\\..\\..\\etc", kErrorInvalidName},       // never above the root
      {"\\\\?\\C:\\a\\..\\..\\..", kErrorInvalidName},
      {"\\\\srv\\..\\x", 161},
      {"\\\\srv", 161},
      {"C:\\a\\b?c", kErrorInvalidName},
      {"C:\\a\\b:c", kErrorInvalidName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(ToHost(machine_.Root(), c.windows)), c.code) << c.windows;
  }
  // The length is passed because the name holds a NUL: six characters in all, where a plain
  // literal would end after "C:\a".
  EXPECT_EQ(CodeOf(ToHost(machine_.Root(), std::string_view("C:\\a\0b", 6))), kErrorInvalidName);
}

TEST_F(PathMappingTest, FromHostGivesTheWindowsFormAndRefusesTheRest) {
  EXPECT_EQ(FromHost(machine_.Root(), C()).value(), "C:\\");
  EXPECT_EQ(FromHost(machine_.Root(), C() / "Users" / "alice").value(), "C:\\Users\\alice");
  // The empty last part gives the host path a closing slash, which must not show in the Windows
  // form.
  EXPECT_EQ(FromHost(machine_.Root(), C() / "Users" / "alice" / "").value(), "C:\\Users\\alice");
  EXPECT_EQ(FromHost(machine_.Root(), machine_.Root() / "shares/SRV/Data/x").value(), "\\\\SRV\\Data\\x");
  // The state folder and the root itself are under no drive or share, and the last path is
  // relative, so it names nothing on the machine.
  for (const stdfs::path& outside :
       {machine_.Root() / "state", machine_.Root(), stdfs::path("/etc/passwd"), stdfs::path("drives/C")}) {
    EXPECT_FALSE(FromHost(machine_.Root(), outside)) << outside;
  }
}

TEST_F(PathMappingTest, FromHostAcceptsTheRootReachedThroughAHostLink) {
  stdfs::path alias = machine_.Root().string() + "-alias";
  stdfs::create_directory_symlink(machine_.Root(), alias);
  // The alias differs from the root as text, so comparing path prefixes alone would refuse it.
  EXPECT_EQ(FromHost(machine_.Root(), alias / "drives/C/Windows").value(), "C:\\Windows");
  stdfs::remove(alias);
}

// The drive letter and "(X86)" come back in their stored case because the host path from ToHost
// already carries it.
TEST_F(PathMappingTest, RoundTripKeepsTheStoredCase) {
  auto host = ToHost("c:\\program files (X86)\\new");
  ASSERT_TRUE(host) << host.error().Message();
  EXPECT_EQ(FromHost(*host).value(), "C:\\Program Files (x86)\\new");
}

}  // namespace
}  // namespace platform::machine
