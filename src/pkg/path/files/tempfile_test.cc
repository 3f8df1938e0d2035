// Temporary names beside a target: one per process and draw, created only
// where nothing stands, and recognised only in their exact form.
#include "pkg/path/files/tempfile.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/path/files/files.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace files {
namespace {

namespace fs = platform::fs;
using localpath::NewFromAbsolute;

// app.exe exists before each test with the content "old", so a test can see whether making a
// temporary file beside it touched it.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.WriteFile("C:\\data\\app.exe", "old"); }

  testing_support::ScratchMachine machine_;
  const localpath::LPath target_ = NewFromAbsolute("C:\\data\\app.exe");
};

TEST_F(TempFileTest, NamesCarryTheProcessAndNeverRepeat) {
  const auto pid = platform::process::GetCurrentProcessId();
  std::set<std::string> names;
  // Keeps all 200 files open to the end, so each new name is drawn while the earlier files still
  // exist.
  std::vector<TempFile> open;
  for (int i = 0; i < 200; ++i) {
    auto temp = CreateTempBeside(target_, "download", 0644);
    ASSERT_TRUE(temp) << temp.error().Message();
    EXPECT_TRUE(temp->file.IsOpen());
    EXPECT_EQ(temp->path.Dir()->Raw(), "C:/data");
    const std::string name = temp->path.Base();
    EXPECT_TRUE(name.starts_with("app.exe." + std::to_string(pid) + ".")) << name;
    // Ties the two halves together: the name CreateTempBeside formats must be one that TempOwner
    // reads back.
    EXPECT_EQ(TempOwner(name, "download"), pid) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    open.push_back(std::move(*temp));
  }
  EXPECT_EQ(machine_.ReadFile("C:\\data\\app.exe"), "old");
}

TEST_F(TempFileTest, ANameThatExistsIsNeverOpened) {
  const auto pid = platform::process::GetCurrentProcessId();
  // Builds the name a given draw leads to; 1 gives 0000000000000001.
  auto name = [&](int digits) { return fmt::format("C:\\data\\app.exe.{}.{:016x}.download", pid, digits); };
  machine_.WriteFile("C:\\outside\\victim.txt", "victim");
  ASSERT_TRUE(fs::CreateSymbolicLink(name(1), "C:\\outside\\victim.txt"));
  machine_.WriteFile(name(2), "planted");

  // The first draw meets the link, the second the planted file, and the third a free name.
  std::vector<std::uint64_t> draws = {1, 2, 3};
  std::size_t next = 0;
  auto temp = CreateTempBeside(target_, "download", 0644, [&] { return draws[next++]; });
  ASSERT_TRUE(temp) << temp.error().Message();
  EXPECT_EQ(temp->path.String(), name(3));
  // The write is the real proof: had the link been opened, "mine" would now be in victim.txt.
  ASSERT_TRUE(temp->file.Write(std::string_view("mine")));
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\victim.txt"), "victim");
  EXPECT_EQ(machine_.ReadFile(name(2)), "planted");

  int calls = 0;
  // Each draw gives 2, whose name is taken, so only the limit on attempts ends the loop; `calls`
  // shows that it stops after 16.
  auto stuck = CreateTempBeside(target_, "download", 0644, [&] {
    ++calls;
    return 2;
  });
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().Code(), platform::kErrorFileExists);
  EXPECT_EQ(calls, 16);
  EXPECT_EQ(machine_.ReadFile(name(2)), "planted");
}

TEST(TempOwnerTest, OnlyTheExactFormNamesAnOwner) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> owner;
  };
  // 4294967295 is the largest 32-bit id. With 15 hex digits the 16 characters taken include the
  // dot and fail the digit test; with 17 the character before them is a "0" and not a dot. The
  // name "app.exe.1.download" is too short once the suffix is off, and "download" is nothing but
  // the suffix. An empty id, other letter case and text after the suffix are turned down as well,
  // so a file with such a name is not taken for an abandoned one.
  const Case cases[] = {
      {"app.exe.4242.0123456789abcdef.download", 4242},
      {"a.b.c.7.fedcba9876543210.download", 7},
      {"app.exe.4294967295.0123456789abcdef.download", 4294967295u},
      {"app.exe.4294967296.0123456789abcdef.download", std::nullopt},  // beyond a process id
      {".4242.0123456789abcdef.download", std::nullopt},              // no name
      {"app.exe.4242.0123456789ABCDEF.download", std::nullopt},
      {"app.exe.4242.0123456789abcde.download", std::nullopt},
      {"app.exe.4242.00123456789abcdef.download", std::nullopt},
      {"app.exe.42x2.0123456789abcdef.download", std::nullopt},
      {"app.exe..0123456789abcdef.download", std::nullopt},
      {"app.exe.4242.0123456789abcdef.DOWNLOAD", std::nullopt},
      {"app.exe.4242.0123456789abcdef.download.bak", std::nullopt},
      {"app.exe.1.download", std::nullopt},  // the old per-process counter
      {"download", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TempOwner(c.name, "download"), c.owner);
  }
}

}  // namespace
}  // namespace files
