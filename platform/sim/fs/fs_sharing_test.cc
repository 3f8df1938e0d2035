// Files held without sharing (HoldExclusive) refuse other opens, renames and
// deletes with ERROR_SHARING_VIOLATION, in this process and in another one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

using sim::testutil::CodeOf;
using sim::testutil::TextOf;

constexpr std::string_view kFile = "C:\\Users\\alice\\locked.db";
constexpr std::string_view kOther = "C:\\Users\\alice\\other.db";

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile(kFile, "precious");
    machine_.WriteFile(kOther, "other");
  }

  // Every way in to the held file fails with a sharing violation and leaves
  // its content alone.
  void ExpectRefused() {
    EXPECT_EQ(CodeOf(OpenFile(kFile, kRead)), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(OpenFile(kFile, kWrite | kTruncate)), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(HoldExclusive(kFile)), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(Remove(kFile)), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(RemoveAll("C:\\Users\\alice\\LOCKED.DB")), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(Rename(kFile, "C:\\Users\\alice\\moved.db")), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(Rename(kOther, kFile)), kErrorSharingViolation);
    EXPECT_EQ(TextOf(OpenFile(kFile, kRead)),
              "open C:\\Users\\alice\\locked.db: The process cannot access the file because it is being used "
              "by another process.");
    EXPECT_EQ(machine_.ReadFile(kFile), "precious");
  }

  testing_support::ScratchMachine machine_;
};

TEST_F(SharingTest, HeldFileIsRefusedInTheSameProcessUntilReleased) {
  auto held = HoldExclusive(kFile);
  ASSERT_TRUE(held) << held.error().Message();
  ExpectRefused();
  EXPECT_TRUE(Stat(kFile)) << "information stays readable";
  ASSERT_TRUE(held->Close());
  auto opened = OpenFile(kFile, kRead);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(OpenFile(kFile, kRead)) << "ordinary opens share with each other";
  EXPECT_EQ(CodeOf(HoldExclusive(kFile)), kErrorSharingViolation) << "while opened elsewhere";
  ASSERT_TRUE(opened->Close());
  EXPECT_TRUE(Remove(kFile));
}

TEST_F(SharingTest, HeldFileInAnotherProcessIsRefused) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = HoldExclusive(kFile);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(held ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ExpectRefused();
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  EXPECT_TRUE(OpenFile(kFile, kRead)) << "the lock went with the process";
  EXPECT_TRUE(Rename(kFile, "C:\\Users\\alice\\moved.db"));
}

}  // namespace
}  // namespace platform::fs
