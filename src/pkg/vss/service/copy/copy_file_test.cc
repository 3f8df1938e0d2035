// CopyFile: content streamed whole, destination replaced only when complete.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pkg/vss/service/copy/snapshot_copy.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "simcontrol/fs.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace vsscopy {
namespace {

namespace fs = platform::fs;
using testing_support::ScratchMachine;

std::vector<std::string> Names(std::string_view folder) {
  std::vector<std::string> out;
  auto entries = fs::ReadDir(folder);
  if (!entries) return {"<" + entries.error().Message() + ">"};
  for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

TEST(CopyFileTest, CopiesTheWholeContentAndCutsALongerDestination) {
  ScratchMachine machine;
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{1} << 20, (std::size_t{3} << 20) + 7}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7919) % 26);
    machine.WriteFile("C:\\in\\data.bin", content);
    machine.WriteFile("C:\\out\\data.bin", std::string(size + 100, 'x'));

    auto copied = CopyFile("C:\\in\\data.bin", "C:\\out\\data.bin");
    ASSERT_TRUE(copied) << copied.error().Message();
    EXPECT_EQ(*copied, static_cast<std::int64_t>(size));
    EXPECT_TRUE(machine.ReadFile("C:\\out\\data.bin") == content) << size;
    EXPECT_EQ(Names("C:\\out"), std::vector<std::string>{"data.bin"}) << "no temporary file is left";
  }
}

TEST(CopyFileTest, FailedCopyLeavesTheDestinationAsItWas) {
  ScratchMachine machine;
  machine.WriteFile("C:\\in\\data.bin", "new content");
  machine.WriteFile("C:\\elsewhere\\target.txt", "target");

  struct Case {
    const char* name;
    std::function<void(std::optional<fs::File>&)> arrange;  // may keep a file held
    std::string source;
    std::uint32_t code;
    std::string_view untouched;  // a path whose content must stay "old" ...
    std::string_view content;    // ... or this
  };
  const std::vector<Case> cases = {
      {"destination held by another program",
       [](auto& held) { held = fs::HoldExclusive("C:\\out\\dest.txt").value(); }, "C:\\in\\data.bin",
       platform::kErrorSharingViolation, "C:\\out\\dest.txt", "old"},
      {"destination read-only", [](auto&) { ASSERT_TRUE(fs::SetFileAttributes("C:\\out\\dest.txt", fs::kAttributeReadOnly)); },
       "C:\\in\\data.bin", platform::kErrorAccessDenied, "C:\\out\\dest.txt", "old"},
      {"source missing", [](auto&) {}, "C:\\in\\missing.bin", platform::kErrorFileNotFound, "C:\\out\\dest.txt",
       "old"},
      {"destination is a symbolic link",
       [](auto&) {
         ASSERT_TRUE(fs::Remove("C:\\out\\dest.txt"));
         ASSERT_TRUE(fs::CreateSymbolicLink("C:\\out\\dest.txt", "C:\\elsewhere\\target.txt"));
       },
       "C:\\in\\data.bin", platform::kErrorAccessDenied, "C:\\elsewhere\\target.txt", "target"},
      {"destination is a junction",
       [](auto&) {
         ASSERT_TRUE(fs::Remove("C:\\out\\dest.txt"));
         ASSERT_TRUE(fs::CreateJunction("C:\\out\\dest.txt", "C:\\elsewhere"));
       },
       "C:\\in\\data.bin", platform::kErrorAccessDenied, "C:\\elsewhere\\target.txt", "target"},
      {"closing the written file fails", [](auto&) { fs::control::FailClosingWritersOf(".tmp"); },
       "C:\\in\\data.bin", platform::kErrorDiskFull, "C:\\out\\dest.txt", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::RemoveAll("C:\\out"));
    machine.WriteFile("C:\\out\\dest.txt", "old");
    std::optional<fs::File> held;
    c.arrange(held);

    auto copied = CopyFile(c.source, "C:\\out\\dest.txt");
    fs::control::FailClosingWritersOf("");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().Code(), c.code) << copied.error().Message();
    held.reset();
    EXPECT_EQ(machine.ReadFile(c.untouched), c.content);
    EXPECT_EQ(Names("C:\\out"), std::vector<std::string>{"dest.txt"}) << "no temporary file is left";
    (void)fs::SetFileAttributes("C:\\out\\dest.txt", fs::kAttributeNormal);
  }
}

TEST(CopyFileTest, LinkOnTheDestinationsPathIsRefusedAndNothingLandsBehindIt) {
  ScratchMachine machine;
  machine.WriteFile("C:\\in\\data.bin", "new content");
  machine.WriteFile("C:\\secret\\dest.txt", "alice's");
  machine.WriteFile("C:\\home\\bob\\keep.txt", "");
  ASSERT_TRUE(fs::CreateJunction("C:\\door", "C:\\secret"));
  ASSERT_TRUE(fs::CreateJunction("C:\\home\\bob\\door", "C:\\secret"));
  ASSERT_TRUE(fs::MkdirAll("C:\\secret\\sub"));
  ASSERT_TRUE(fs::CreateJunction("C:\\home\\bob\\up", "C:\\"));

  for (const char* destination : {"C:\\door\\dest.txt", "C:\\home\\bob\\door\\dest.txt",
                                   "c:\\HOME\\bob\\door\\new.txt", "C:\\home\\bob\\up\\secret\\dest.txt"}) {
    SCOPED_TRACE(destination);
    auto copied = CopyFile("C:\\in\\data.bin", destination);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().Code(), platform::kErrorAccessDenied);
    EXPECT_TRUE(copied.error().Message().starts_with("access denied: "))
        << copied.error().Message();
    EXPECT_EQ(machine.ReadFile("C:\\secret\\dest.txt"), "alice's");
    EXPECT_EQ(Names("C:\\secret"), (std::vector<std::string>{"dest.txt", "sub"}));
  }
}

// A caller swaps the destination's folder for a junction and back, over and
// over, while copies run: whenever the swap falls, nothing is written behind
// the junction.
TEST(CopyFileTest, FolderSwappedForAJunctionMeanwhileNeverGetsTheCopyBehindIt) {
  ScratchMachine machine;
  machine.WriteFile("C:\\in\\data.bin", "bob's");
  machine.WriteFile("C:\\secret\\report.txt", "alice's");
  ASSERT_TRUE(fs::MkdirAll("C:\\home\\drop"));

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      (void)fs::Rename("C:\\home\\drop", "C:\\home\\drop-old");
      (void)fs::CreateJunction("C:\\home\\drop", "C:\\secret");
      std::this_thread::yield();
      (void)fs::Remove("C:\\home\\drop");
      (void)fs::Rename("C:\\home\\drop-old", "C:\\home\\drop");
      std::this_thread::yield();
    }
  });
  int copied = 0, refused = 0;
  for (int i = 0; i < 400; ++i) {
    auto result = CopyFile("C:\\in\\data.bin", "C:\\home\\drop\\report.txt");
    if (result) ++copied;
    if (!result && result.error().Code() == platform::kErrorAccessDenied) ++refused;
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(machine.ReadFile("C:\\secret\\report.txt"), "alice's");
  EXPECT_EQ(Names("C:\\secret"), std::vector<std::string>{"report.txt"}) << "no temporary file behind the junction";
  RecordProperty("copied", copied);
  RecordProperty("refused", refused);
}

TEST(CopyFileTest, MissingDestinationFolderIsReportedForTheDestination) {
  ScratchMachine machine;
  machine.WriteFile("C:\\in\\data.bin", "content");
  auto copied = CopyFile("C:\\in\\data.bin", "C:\\missing\\dest.txt");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().Message(),
            platform::Win32PathError("open", "C:\\missing\\dest.txt", platform::kErrorPathNotFound).Message());
}

}  // namespace
}  // namespace vsscopy
