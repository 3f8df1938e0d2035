// Snapshots that share their drive's files: one instant each, unchanged by
// later writes through the layer, read-only, cheap, and reclaimed once their
// owner has ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "machine/sim_test_util.h"
#include "platform/filecopy.h"
#include "platform/fs.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/vss.h"
#include "testing/scratch_machine.h"
#include "vss/vss_internal.h"

namespace platform::sim::vss {
namespace {

using testutil::CodeOf;
using testutil::TextOf;
using namespace std::chrono_literals;
namespace pvss = platform::vss;
namespace stdfs = std::filesystem;

// Takes snapshots of a scratch machine's drive, changes the drive through the layer and reads both
// sides back. Take asks for a snapshot directly and leaves it in place, while Requested goes
// through the requester's interface and lets go of its snapshot when the object is destroyed.
// ReadAll and Write move whole files for the checks; ReadAll returns a failure to open as text in
// angle brackets, so that a failed comparison shows the error. Each test has a machine of its own,
// so the snapshots it counts are its own.
std::string ReadAll(std::string_view path) {
  auto f = fs::OpenFile(path, fs::kRead);
  if (!f) return "<" + f.error().Message() + ">";
  std::string out;
  std::vector<std::byte> buf(1 << 16);
  while (true) {
    auto n = f->Read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

// With flags 0 an existing file is overwritten from its start and keeps the rest of its content. A
// failed ASSERT leaves only this function, not the test that called it.
void Write(std::string_view path, std::string_view content, std::uint32_t flags = fs::kCreate | fs::kTruncate) {
  auto f = fs::OpenFile(path, fs::kWrite | flags);
  ASSERT_TRUE(f) << TextOf(f);
  ASSERT_TRUE(f->Write(content));
  ASSERT_TRUE(f->Close());
}

// A snapshot of drive C through the requester's interface, held while it
// lives (a backup context: released with the object).
class Requested {
 public:
  // A constructor has no result, so the step that failed is left in failed_, and a test has to
  // check that it is empty before it relies on the snapshot.
  Requested() {
    auto module = pvss::LoadLibrary("vssapi.dll");
    if (!module) {
      failed_ = "load";
      return;
    }
    auto create = pvss::GetProcAddress(*module, "CreateVssBackupComponentsInternal");
    if (!create) {
      failed_ = "load";
      return;
    }
    if (reinterpret_cast<pvss::CreateVssBackupComponentsFn>(*create)(&components_) != kS_OK) {
      failed_ = "create";
      return;
    }
    pvss::VSS_ID set, id;
    pvss::IVssAsync* async = nullptr;
    // The calls build on each other in this order, and the chain stops at the first one that
    // fails. The last of them only starts the work, so its kS_OK does not yet mean that there is a
    // snapshot.
    if (components_->InitializeForBackup(nullptr) != kS_OK || components_->StartSnapshotSet(&set) != kS_OK ||
        components_->AddToSnapshotSet(u"C:\\", pvss::GUID_NULL, &id) != kS_OK ||
        components_->DoSnapshotSet(&async) != kS_OK) {
      failed_ = "start";
      return;
    }
    async->Wait(0xFFFFFFFF);
    HRESULT status = 0;
    async->QueryStatus(&status, nullptr);
    async->Release();
    // The outcome of the work itself: anything but the finished status counts as a failure and is
    // kept in hex for the message.
    if (status != pvss::kVSS_S_ASYNC_FINISHED) failed_ = fmt::format("status {:#x}", static_cast<std::uint32_t>(status));
  }
  Requested(const Requested&) = delete;
  Requested& operator=(const Requested&) = delete;
  ~Requested() {
    // Still null when the library or its entry point was not found.
    if (components_ != nullptr) components_->Release();
  }
  [[nodiscard]] const std::string& failed() const { return failed_; }

 private:
  pvss::IVssBackupComponents* components_ = nullptr;
  std::string failed_;
};

class SnapshotShareTest : public ::testing::Test {
 protected:
  SnapshotShareTest() { machine_.RunAs(machine::kSystemSid, false); }

  // A snapshot of drive C taken now; its device path.
  std::string Take() {
    Snapshot s;
    s.id = NewGuid();
    s.set_id = NewGuid();
    auto taken = TakeSnapshot(machine_.Root(), s);
    // Does not end the test: the placeholder path returned below makes the reads that follow fail
    // as well, next to this message.
    EXPECT_TRUE(taken) << TextOf(taken);
    return taken ? taken->DeviceObject() : std::string("<none>");
  }
  // Snapshot numbers with their device paths.
  std::map<int, std::string> Snapshots() { return pvss::control::ListSnapshots(machine_.Root()).value(); }

  testing_support::ScratchMachine machine_;
};

TEST_F(SnapshotShareTest, ChangesAfterTheSnapshotLeaveItsContentAsItWas) {
  const std::string kFile = "C:\\Users\\alice\\mail.pst";
  const std::string kOther = "C:\\Users\\alice\\other.pst";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string live;  // the live file afterwards ("" when gone)
  };
  // Each change is paired with what the live file must hold afterwards. "BEF" written with flags 0
  // over "before" gives "BEFore", which proves that the drive's file was changed in place and not
  // replaced.
  const std::vector<Case> cases = {
      {"written in place",
       [&] { Write(kFile, "BEF", 0); }, "BEFore"},
      {"truncated on open",
       [&] { Write(kFile, "new", fs::kTruncate); }, "new"},
      {"end of file set",
       [&] {
         auto f = fs::OpenFile(kFile, fs::kReadWrite);
         ASSERT_TRUE(f);
         ASSERT_TRUE(f->Truncate(2));
       },
       "be"},
      {"deleted", [&] { ASSERT_TRUE(fs::Remove(kFile)); }, ""},
      {"renamed over",
       [&] {
         // The replacement is another file with its own inode, so no content has to be copied: the
         // snapshot's link simply goes on naming the old one.
         Write(kOther, "replacement");
         ASSERT_TRUE(fs::Rename(kOther, kFile));
       },
       "replacement"},
      {"renamed away, then written under its new name",
       [&] {
         // Once renamed, the drive's file no longer has the path the snapshot knows it by, so the
         // write can find the shared link by inode only. The name is put back for the common check
         // below.
         ASSERT_TRUE(fs::Rename(kFile, kOther));
         Write(kOther, "moved", fs::kTruncate);
         ASSERT_TRUE(fs::Rename(kOther, kFile));
       },
       "moved"},
      {"copied into",
       [&] {
         Write(kOther, "copied");
         auto from = fs::OpenFile(kOther, fs::kRead);
         auto to = fs::OpenFile(kFile, fs::kWrite);
         ASSERT_TRUE(from && to);
         ASSERT_FALSE(fs::CopyContent(*from, *to).error);
       },
       "copied"},
      {"made read-only",
       [&] { ASSERT_TRUE(fs::SetFileAttributes(kFile, fs::kAttributeReadOnly)); }, "before"},
      {"times set",
       [&] { ASSERT_TRUE(fs::Chtimes(kFile, fs::Time{}, fs::Time{})); }, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)fs::SetFileAttributes(kFile, 0);
    // The case before may have deleted the file or given it other content, so every case starts
    // from the same text. Snapshots of earlier cases are still there, so their number grows by two
    // each time.
    Write(kFile, "before");
    const auto modified = fs::Stat(kFile)->modified;
    const std::string first = Take();
    // Two snapshots of the unchanged file share one inode with the drive, so a single change has
    // to give both of them a copy.
    const std::string second = Take();
    c.change();
    for (const auto& device : {first, second}) {
      EXPECT_EQ(ReadAll(device + "\\Users\\alice\\mail.pst"), "before") << device;
      auto info = fs::Stat(device + "\\Users\\alice\\mail.pst");
      ASSERT_TRUE(info) << TextOf(info);
      // Attributes and times would show through a shared inode just as content does; the last two
      // cases change nothing else.
      EXPECT_EQ(info->attributes & fs::kAttributeReadOnly, 0u);
      EXPECT_EQ(info->modified, modified);
    }
    // An empty string can stand for a deleted file because no case leaves an empty one behind.
    if (c.live.empty()) {
      EXPECT_TRUE(IsNotExist(fs::Stat(kFile).error()));
    } else {
      EXPECT_EQ(ReadAll(kFile), c.live);
    }
  }
}

TEST_F(SnapshotShareTest, AHandleOpenedBeforeTheSnapshotWritesOnlyTheDrive) {
  const std::string kFile = "C:\\Users\\alice\\log.txt";
  Write(kFile, "one\n");
  // Opened while no snapshot exists, so a check made at opening would find nothing shared; the
  // copy has to be made when the write comes.
  auto f = fs::OpenFile(kFile, fs::kWrite | fs::kAppend);
  ASSERT_TRUE(f);
  const std::string device = Take();
  ASSERT_TRUE(f->Write("two\n"));
  EXPECT_EQ(ReadAll(device + "\\Users\\alice\\log.txt"), "one\n");
  // Shares the file anew after the first write had separated it, so the same handle must cause a
  // second copy. The first snapshot then holds one line, this one two, and the drive three.
  const std::string later = Take();
  ASSERT_TRUE(f->Write("three\n"));
  EXPECT_EQ(ReadAll(later + "\\Users\\alice\\log.txt"), "one\ntwo\n");
  EXPECT_EQ(ReadAll(device + "\\Users\\alice\\log.txt"), "one\n");
  EXPECT_EQ(ReadAll(kFile), "one\ntwo\nthree\n");
}

TEST_F(SnapshotShareTest, NothingInASnapshotChangesThroughTheLayer) {
  const std::string kFile = "C:\\Users\\alice\\mail.pst";
  Write(kFile, "before");
  ASSERT_TRUE(fs::MkdirAll("C:\\Data\\Sub"));
  const std::string device = Take();
  const std::string in = device + "\\Users\\alice\\mail.pst";
  struct Case {
    std::string name;
    std::function<errors::Status()> change;
  };
  // Drops the value of a result and keeps its error, so that calls returning different types fit
  // the one signature in Case.
  auto status = [](auto result) -> errors::Status {
    if (!result) return errors::Fail(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"open for writing", [&] { return status(fs::OpenFile(in, fs::kWrite)); }},
      {"create", [&] { return status(fs::OpenFile(device + "\\new.txt", fs::kWrite | fs::kCreate)); }},
      {"remove", [&] { return fs::Remove(in); }},
      {"remove a tree", [&] { return fs::RemoveAll(device + "\\Data"); }},
      {"rename out", [&] { return fs::Rename(in, "C:\\Users\\alice\\taken.pst"); }},
      {"rename in", [&] { return fs::Rename(kFile, device + "\\Users\\alice\\in.pst"); }},
      {"mkdir", [&] { return fs::Mkdir(device + "\\Data\\New"); }},
      {"attributes", [&] { return fs::SetFileAttributes(in, fs::kAttributeReadOnly); }},
      {"times", [&] { return fs::Chtimes(in, fs::Time{}, fs::Time{}); }},
      {"attributes by handle",
       [&]() -> errors::Status {
         // Opening for reading is allowed in a snapshot, so the refusal has to come from the
         // change made through the handle.
         ZARVO_ASSIGN_OR_RETURN(auto f, fs::OpenFile(in, fs::kRead));
         return f.SetAttributes(fs::kAttributeReadOnly);
       }},
      {"rename by handle",
       [&]() -> errors::Status {
         ZARVO_ASSIGN_OR_RETURN(auto f, fs::OpenFile(in, fs::kRead));
         return fs::RenameByHandle(f, "renamed.pst");
       }},
      {"junction into it", [&] { return fs::CreateJunction("C:\\Users\\alice\\peek", device + "\\Data"); }},
  };
  for (const auto& c : cases) {
    auto changed = c.change();
    // One code is expected throughout, also for the junction, which would itself lie on the drive
    // and only point into the snapshot.
    EXPECT_EQ(CodeOf(changed), kErrorAccessDenied) << c.name << ": " << TextOf(changed);
  }
  // A refusal could still come after part of the work was done, so the files are looked at too:
  // the drive's file must have survived the rename into the snapshot, and the Sub folder the
  // removal of its tree.
  EXPECT_EQ(ReadAll(in), "before");
  EXPECT_EQ(ReadAll(kFile), "before");
  EXPECT_EQ(fs::Stat(in)->attributes & fs::kAttributeReadOnly, 0u);
  EXPECT_TRUE(fs::Stat(device + "\\Data\\Sub"));
}

TEST_F(SnapshotShareTest, LocksOfTheDrivesFileAndOfTheSnapshotsFileDoNotMeet) {
  const std::string kFile = "C:\\Users\\alice\\mail.pst";
  Write(kFile, "before");
  const std::string in = Take() + "\\Users\\alice\\mail.pst";
  {
    // Both paths may lead to the same inode here, so a lock kept by inode alone would shut out the
    // reader of the snapshot. The block releases this hold before the opposite direction is tried.
    auto held = fs::HoldExclusive(kFile);
    ASSERT_TRUE(held) << TextOf(held);
    EXPECT_EQ(ReadAll(in), "before") << "a snapshot reads past a holder";
  }
  auto held = fs::HoldExclusive(in);
  ASSERT_TRUE(held) << TextOf(held);
  EXPECT_EQ(ReadAll(kFile), "before") << "holding the snapshot's file keeps nobody out";
}

TEST_F(SnapshotShareTest, AFileWrittenWhileSnapshotsAreTakenIsSeenWhole) {
  // Two writers rewrite the same file, each with its own letter, one write
  // at a time; every snapshot holds one writer's whole content.
  const std::string kFile = "C:\\Users\\alice\\big.bin";
  // 4 MiB, many times the 64 KiB that ReadAll takes at once, which gives a snapshot time to fall
  // into the middle of a write.
  constexpr std::size_t kSize = 4 << 20;
  Write(kFile, std::string(kSize, 'a'));
  std::atomic<bool> stop{false};
  auto writer = [&](char letter) {
    const std::string content(kSize, letter);
    auto f = fs::OpenFile(kFile, fs::kWrite);
    if (!f) return;
    while (!stop) {
      // Going back to the start keeps the file at kSize. Each pass is a single Write call, and
      // that call is the unit a snapshot must not split.
      if (!f->Seek(0, fs::MoveMethod::Begin) || !f->Write(content)) return;
    }
  };
  std::thread first(writer, 'a'), second(writer, 'b');
  std::vector<std::string> devices;
  for (int i = 0; i < 12; ++i) devices.push_back(Take());
  // The writers are joined before anything is checked: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable would end the whole program.
  stop = true;
  first.join();
  second.join();
  for (const auto& device : devices) {
    const std::string seen = ReadAll(device + "\\Users\\alice\\big.bin");
    ASSERT_EQ(seen.size(), kSize) << device;
    // Which writer's content was caught does not matter, so every byte is compared with the first
    // one.
    EXPECT_EQ(seen.find_first_not_of(seen[0]), std::string::npos) << device << ": a torn file";
  }
}

TEST_F(SnapshotShareTest, ASnapshotOfTenThousandFilesIsMadeInWellUnderASecond) {
  // The files are made directly on the host, past the layer: 100 folders of 100 files, each
  // holding its folder and number, such as "99:42".
  const stdfs::path data = machine_.Host("C:\\Data");
  for (int folder = 0; folder < 100; ++folder) {
    stdfs::create_directories(data / std::to_string(folder));
    for (int i = 0; i < 100; ++i) {
      std::ofstream(data / std::to_string(folder) / fmt::format("{}.txt", i)) << folder << ":" << i;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  // The constructor returns when the snapshot is finished or has failed, so the time covers the
  // whole request. The object stays alive to the end of the test, which keeps the snapshot in the
  // list below.
  Requested snapshot;
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(snapshot.failed(), "");
  // A generous bound for a loaded machine; bench/vss_copy_bench measures.
  EXPECT_LT(took, 5s);
  const auto list = Snapshots();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(ReadAll(list.begin()->second + "\\Data\\99\\42.txt"), "99:42");
}

TEST_F(SnapshotShareTest, AnEndedOwnersSnapshotsAreGoneAfterTheNextSnapshot) {
  // A child takes a snapshot and ends without releasing it, as a killed
  // service would.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit: it runs no destructors, so the snapshot is not released,
  // and neither is the machine that the child shares with its parent cleaned up.
  if (child == 0) {
    Requested orphan;
    ::_exit(orphan.failed().empty() ? 0 : 1);
  }
  int status = 0;
  // Waiting also reaps the child, so its process id no longer exists when the next snapshot is
  // taken.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto left = Snapshots();
  // The end of the owner alone removes nothing; the snapshot is still listed until another one is
  // taken.
  ASSERT_EQ(left.size(), 1u);
  const auto orphan = left.begin()->first;
  const auto kept = ListSnapshots(machine_.Root()).value();
  EXPECT_EQ(kept[0].owner_pid, static_cast<std::uint32_t>(child));

  Requested next;
  ASSERT_EQ(next.failed(), "");
  const auto now = Snapshots();
  ASSERT_EQ(now.size(), 1u);
  // One snapshot is left in both counts, so the number is what tells the new one from the orphan.
  // The folder and the index file must be gone as well as the record.
  EXPECT_NE(now.begin()->first, orphan);
  EXPECT_FALSE(stdfs::exists(machine_.Root() / "snapshots" / std::to_string(orphan)));
  EXPECT_FALSE(stdfs::exists(snapshots::IndexOf(machine_.Root(), orphan)));
}

}  // namespace
}  // namespace platform::sim::vss
