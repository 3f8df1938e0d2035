#include "pkg/system/system.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/logger/logger.h"
#include "testing/scratch_machine.h"

namespace pkgsystem {
namespace {

TEST(SystemTest, WindowsDirKeepsRootSeparators) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Zarvo\\ZarvoUpdate.exe", "C:\\Program Files\\Zarvo"},
      {"C:\\ZarvoUpdate.exe", "C:\\"},
      {"C:/Zarvo/ZarvoUpdate.exe", "C:/Zarvo"},
      {"\\\\server\\share\\ZarvoUpdate.exe", "\\\\server\\share"},
      {"ZarvoUpdate.exe", "."},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsDir(c.path), c.dir) << c.path;
}

// This test program lies outside the machine's drives, so the system cannot
// name its image as a Windows path: the folder of the first argument is used.
// (A program on the drive is covered by the install-root tests.)
TEST(SystemTest, ExecutableOffTheMachineFallsBackToTheFirstArgument) {
  testing_support::ScratchMachine machine;
  logger::Capture log;
  EXPECT_EQ(GetExecDirectory(), std::filesystem::path(program_invocation_name).parent_path().string());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Lines()[0].starts_with("Error getting exec path: ")) << log.Lines()[0];
}

}  // namespace
}  // namespace pkgsystem
