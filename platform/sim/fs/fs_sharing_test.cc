// Share modes: files held without sharing (HoldExclusive) refuse other opens,
// renames and deletes with ERROR_SHARING_VIOLATION, in this process and in
// another one; a file opened with a share mode (OpenFileShared) lets in what
// that mode shares and refuses the rest, through the path calls and the
// folder handle's calls alike.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

using sim::testutil::CodeOf;
using sim::testutil::TextOf;

// These tests take a hold on a file, in this process or in a forked child, then make later calls
// on it and compare the Win32 codes they return. The child and the test keep step through two
// pipes: the child reports on one whether its open succeeded and waits on the other, so the calls
// under test run while the hold stands. In the share mode tests, tables list the later calls, and
// the main one computes the expected outcome from the share bits. Content checks go through the
// scratch machine, which can still read a file that OpenFile is refused.
constexpr std::string_view kFile = "C:\\Users\\alice\\locked.db";
constexpr std::string_view kOther = "C:\\Users\\alice\\other.db";

// The test framework builds a new fixture for each test, so a test may delete or rename both files
// without affecting the next one.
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
    // With kTruncate the order inside the open matters: a refusal that came after the truncation
    // would already have emptied the file, which the content check at the end would show.
    EXPECT_EQ(CodeOf(OpenFile(kFile, kWrite | kTruncate)), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(HoldExclusive(kFile)), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(Remove(kFile)), kErrorSharingViolation);
    // The path is spelled in capitals, so the hold has to be found for the file itself and not for
    // the spelling it was taken under.
    EXPECT_EQ(CodeOf(RemoveAll("C:\\Users\\alice\\LOCKED.DB")), kErrorSharingViolation);
    EXPECT_EQ(CodeOf(Rename(kFile, "C:\\Users\\alice\\moved.db")), kErrorSharingViolation);
    // The held file is the target here. Replacing it would destroy its content just as a delete
    // would, so the hold protects this side of a rename as well.
    EXPECT_EQ(CodeOf(Rename(kOther, kFile)), kErrorSharingViolation);
    EXPECT_EQ(TextOf(OpenFile(kFile, kRead)),
              "open C:\\Users\\alice\\locked.db: The process cannot access the file because it is being used "
              "by another process.");
    EXPECT_EQ(machine_.ReadFile(kFile), "precious");
  }

  testing_support::ScratchMachine machine_;
};

// Walks one file through its states: held, released, opened in the ordinary way, closed. Close is
// called explicitly on both handles because each next step depends on the previous one being gone.
TEST_F(SharingTest, HeldFileIsRefusedInTheSameProcessUntilReleased) {
  auto held = HoldExclusive(kFile);
  ASSERT_TRUE(held) << held.error().Message();
  ExpectRefused();
  EXPECT_TRUE(Stat(kFile)) << "information stays readable";
  ASSERT_TRUE(held->Close());
  auto opened = OpenFile(kFile, kRead);
  ASSERT_TRUE(opened);
  // This second result is a temporary that goes at the end of the statement; `opened` is what
  // keeps the file in use for the refusal on the next line.
  EXPECT_TRUE(OpenFile(kFile, kRead)) << "ordinary opens share with each other";
  EXPECT_EQ(CodeOf(HoldExclusive(kFile)), kErrorSharingViolation) << "while opened elsewhere";
  ASSERT_TRUE(opened->Close());
  EXPECT_TRUE(Remove(kFile));
}

TEST_F(SharingTest, HeldFileInAnotherProcessIsRefused) {
  // One pipe for each direction: `ready` carries the child's result to the test, `release` tells
  // the child to end.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors, so its copy of machine_ is not torn
  // down while the test still uses the machine. The handle is not closed by the child either: its
  // end is what must free the file.
  if (child == 0) {
    auto held = HoldExclusive(kFile);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(held ? 0 : 1);
  }
  char c = 0;
  // Blocks until the child has tried to take the hold; without this wait ExpectRefused could run
  // before the file is held.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ExpectRefused();
  (void)!::write(release[1], "x", 1);
  int status = 0;
  // The child must be reaped before the checks below, since the hold lasts as long as the process
  // does. Its exit status repeats whether it got the hold.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  EXPECT_TRUE(OpenFile(kFile, kRead)) << "the lock went with the process";
  EXPECT_TRUE(Rename(kFile, "C:\\Users\\alice\\moved.db"));
}

// A process of the machine that holds a file open while it lives: forked,
// it opens `path` with `flags` and `share` and keeps it open until Release.
class HeldInAnotherProcess {
 public:
  // Returns after the child has reported, so the hold stands before the caller's next statement.
  // If a pipe or the fork fails, held_ stays false, which is why tests assert Held() before going
  // on.
  HeldInAnotherProcess(std::string_view path, std::uint32_t flags, std::uint32_t share) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The child lives inside this block and ends in _exit, so it never returns into the test
      // that constructed the object.
      auto held = OpenFileShared(path, flags, share);
      char c = held ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(held ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    // A failed fork leaves child_ at -1 and skips the read. The parent has closed its own copy of
    // the write end, so a child that dies before reporting gives end of file here and not an
    // endless wait.
    held_ = child_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~HeldInAnotherProcess() { Release(); }
  // A copy would close the same descriptor and wait for the same child a second time.
  HeldInAnotherProcess(const HeldInAnotherProcess&) = delete;
  HeldInAnotherProcess& operator=(const HeldInAnotherProcess&) = delete;

  [[nodiscard]] bool Held() const { return held_; }
  // Closing the write end is the signal: the child's read returns with end of file and it exits.
  // That works because the child closed its own copy of this end. The wait then makes sure that
  // the process is gone when Release returns. Both fields go back to -1, so the destructor does
  // nothing after an explicit call.
  void Release() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
    }
    if (child_ > 0) {
      int status = 0;
      ::waitpid(child_, &status, 0);
      child_ = -1;
    }
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// One later call on the held file (or on another file over it): the share
// bit it needs, and the call, giving its Win32 code (nullopt on success).
struct LaterCall {
  const char* name;
  // The holder must share the whole set: a call that needs kShareRead | kShareDelete is refused
  // when just one of the two is shared.
  std::uint32_t needs;
  // Receives the folder handle opened for the current round; the entries that work by path ignore
  // it.
  std::function<std::optional<std::uint32_t>(const Folder& folder)> call;
};

// Reads the whole file through an open handle: the content, or nullopt.
std::optional<std::string> ReadAll(File& file) {
  std::string out;
  std::byte buffer[64];
  for (;;) {
    auto n = file.Read(buffer);
    if (!n) return std::nullopt;
    // Zero bytes mark the end of the file. The 8 bytes of "precious" fit in the buffer, so one
    // full read takes them and the next one returns 0.
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

// Turns an open and a full read into the single code that the table compares. A refused open gives
// its own code; an open that passes must also deliver the expected content.
std::optional<std::uint32_t> ReadsContent(Result<File> opened) {
  if (!opened) return CodeOf(opened);
  auto content = ReadAll(*opened);
  // A read that fails after a successful open matches neither nullopt nor a sharing violation, so
  // the test fails whichever of the two it expects.
  if (!content) return 0xFFFFFFFF;
  EXPECT_EQ(*content, "precious");
  return std::nullopt;
}

// Runs 12 calls against 8 share modes, 96 rounds in all, each with new files, a new folder handle
// and a new holder process.
TEST(ShareModeTest, LaterCallsPassWhatTheHoldersShareModeSharesAndAreRefusedTheRest) {
  testing_support::ScratchMachine machine;
  const std::string folder_path = "C:\\Users\\alice\\Work";
  const std::string held = folder_path + "\\held.dll";
  const std::string other = folder_path + "\\other.dll";
  // The lambdas capture the path strings by reference, so those strings have to be declared before
  // this table and outlive it.
  const std::vector<LaterCall> calls = {
      {"open for reading and read", kShareRead, [&](const Folder&) { return ReadsContent(OpenFile(held, kRead)); }},
      {"Folder::OpenFile for reading and read", kShareRead,
       [&](const Folder& f) { return ReadsContent(f.OpenFile("held.dll", kRead)); }},
      {"open for writing", kShareWrite, [&](const Folder&) { return CodeOf(OpenFile(held, kWrite)); }},
      {"Folder::OpenFile for reading and writing", kShareRead | kShareWrite,
       [&](const Folder& f) { return CodeOf(f.OpenFile("held.dll", kReadWrite)); }},
      {"Remove", kShareDelete, [&](const Folder&) { return CodeOf(Remove(held)); }},
      {"Rename away", kShareDelete, [&](const Folder&) { return CodeOf(Rename(held, folder_path + "\\moved.dll")); }},
      {"Rename over it", kShareDelete, [&](const Folder&) { return CodeOf(Rename(other, held)); }},
      {"Folder::Remove", kShareDelete, [&](const Folder& f) { return CodeOf(f.Remove("held.dll")); }},
      {"Folder::RemoveTree", kShareDelete, [&](const Folder& f) { return CodeOf(f.RemoveTree("held.dll")); }},
      {"Folder::Rename away", kShareDelete,
       [&](const Folder& f) { return CodeOf(f.Rename("held.dll", f, "moved.dll")); }},
      {"Folder::Rename over it", kShareDelete,
       [&](const Folder& f) { return CodeOf(f.Rename("other.dll", f, "held.dll", true)); }},
      {"RenameByHandle of a reader's handle", kShareRead | kShareDelete,
       [&](const Folder& f) {
         // Two steps with two needs: opening takes kShareRead and renaming takes kShareDelete. If
         // the holder shares reading alone, the open passes and the rename is the step refused.
         auto opened = f.OpenFile("held.dll", kRead);
         if (!opened) return CodeOf(opened);
         return CodeOf(RenameByHandle(*opened, "moved.dll"));
       }},
  };
  // No bit, each bit alone, each pair, and kShareAll.
  const std::uint32_t modes[] = {kShareNone,
                                 kShareRead,
                                 kShareWrite,
                                 kShareDelete,
                                 kShareRead | kShareWrite,
                                 kShareRead | kShareDelete,
                                 kShareWrite | kShareDelete,
                                 kShareAll};
  for (const std::uint32_t share : modes) {
    for (const LaterCall& later : calls) {
      SCOPED_TRACE(::testing::Message() << "held sharing " << share << ", then " << later.name);
      // A shared delete or rename in the previous round has changed the folder, so it is rebuilt.
      // This goes straight to the host and stays clear of the calls being tested; the previous
      // holder has already ended with its loop body.
      std::filesystem::remove_all(machine.Host(folder_path));
      machine.WriteFile(held, "precious");
      machine.WriteFile(other, "other");
      // Opened again in each round because the folder that an earlier handle referred to has just
      // been deleted.
      auto folder = Folder::Open(folder_path);
      ASSERT_TRUE(folder) << folder.error().Message();

      HeldInAnotherProcess holder(held, kReadWrite, share);
      ASSERT_TRUE(holder.Held());
      // For example, a holder sharing kShareRead | kShareWrite against a need of kShareRead |
      // kShareDelete leaves kShareRead after the AND, which differs from the need, so a refusal is
      // expected.
      const bool shared = (share & later.needs) == later.needs;
      const auto code = later.call(*folder);
      if (shared) {
        EXPECT_EQ(code, std::nullopt);
      } else {
        EXPECT_EQ(code, kErrorSharingViolation);
        EXPECT_EQ(machine.ReadFile(held), "precious") << "a refused call changes nothing";
      }
      // A shared delete or rename may have taken the file away, so a failing Stat is accepted in
      // that case; after a refusal it must succeed.
      auto info = Stat(held);
      EXPECT_TRUE(info || shared) << "information stays readable";
    }
  }
}

// A later open must share what the holder does with the file, whatever the
// holder shares; HoldExclusive shares nothing, so it waits for every reader
// and writer to go.
TEST(ShareModeTest, LaterOpenThatDoesNotShareTheHoldersAccessIsRefused) {
  testing_support::ScratchMachine machine;
  const std::string file = "C:\\Users\\alice\\held.dll";
  machine.WriteFile(file, "precious");
  struct Case {
    const char* name;
    std::uint32_t holder_flags;
    std::uint32_t later_flags;
    std::uint32_t later_share;
    bool passes;
  };
  // The last two rows differ in the holder's flags alone: a holder that also reads turns the same
  // later open from accepted to refused, because kShareWrite does not cover reading.
  const Case cases[] = {
      {"reader, then a reader sharing reading", kRead, kRead, kShareRead, true},
      {"reader, then a reader sharing nothing", kRead, kRead, kShareNone, false},
      {"writer, then a reader sharing reading", kReadWrite, kRead, kShareRead, false},
      {"writer, then a reader sharing reading and writing", kReadWrite, kRead, kShareRead | kShareWrite, true},
      {"reader and writer, then a writer sharing writing alone", kReadWrite, kWrite, kShareWrite, false},
      {"writer alone, then a writer sharing writing alone", kWrite, kWrite, kShareWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The holder shares everything, so the outcome rests on what the later open shares.
    HeldInAnotherProcess holder(file, c.holder_flags, kShareAll);
    ASSERT_TRUE(holder.Held());
    auto later = OpenFileShared(file, c.later_flags, c.later_share);
    if (c.passes) {
      EXPECT_TRUE(later) << later.error().Message();
    } else {
      EXPECT_EQ(CodeOf(later), kErrorSharingViolation);
    }
    // Tried in the passing and the refused rows alike, since the holder is still alive in both.
    EXPECT_EQ(CodeOf(HoldExclusive(file)), kErrorSharingViolation);
  }
  // The holder and the later handle went out of scope with each loop round, so nothing stands in
  // the way now.
  EXPECT_TRUE(HoldExclusive(file)) << "nobody holds it any more";
}

// The hold goes with the handle: once it is closed (or its process ends),
// the file is deleted and renamed again.
TEST(ShareModeTest, FileHeldWithoutDeleteSharingIsDeletedOnceTheHandleIsClosed) {
  testing_support::ScratchMachine machine;
  const std::string file = "C:\\Users\\alice\\held.dll";
  machine.WriteFile(file, "precious");
  // Shares reading and writing but not deletion, so an ordinary reader gets in below while Remove
  // and a rename are refused.
  auto held = OpenFileShared(file, kReadWrite, kShareRead | kShareWrite);
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(CodeOf(Remove(file)), kErrorSharingViolation) << "refused in the holder's own process too";
  // Opened while `held` stands and kept past its Close, so the same reader handle tries the rename
  // before and after.
  auto reader = OpenFile(file, kRead);
  ASSERT_TRUE(reader) << reader.error().Message();
  EXPECT_EQ(CodeOf(RenameByHandle(*reader, "moved.dll")), kErrorSharingViolation);
  ASSERT_TRUE(held->Close());
  // The reader itself is unchanged, so this success shows that the earlier refusal came from
  // `held`.
  EXPECT_TRUE(RenameByHandle(*reader, "moved.dll"));
  // The reader is still open at this point, so an ordinary open does not prevent deletion. The
  // path also shows that a bare new name keeps the file in its folder.
  EXPECT_TRUE(Remove("C:\\Users\\alice\\moved.dll"));
}

}  // namespace
}  // namespace platform::fs
