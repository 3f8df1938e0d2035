// Downloads into folders that standard users can write to: nothing is
// deleted or written through a link they planted, temporary names cannot be
// planted in advance, and the temporary files of ended processes go away.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/process.h"
#include "testing/release_fixture.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/client/hashed_file.h"

namespace client {
namespace {

namespace fs = platform::fs;
using localpath::LPath;
using testing::RecordingProgress;

// The junction test also writes this by hand as payload.bin, so it has to be the very content that
// SetUp publishes.
const std::string kPayload(40000, 'p');
// Has to agree with the version {1, 0, 0, 0} that SetUp publishes.
constexpr const char* kVersionFolder = "C:\\Program Files\\Zarvo\\Data\\1.0.0.0";

// Publishes a build of three files and a setup program, and fills C:\elsewhere with files of the
// same names. A write or delete that followed a link there would change a file that the tests
// compare.
class LinksTest : public testing::ReleaseTest {
 protected:
  // Ends what a test leaves running, such as the process started with --sleep-forever.
  ~LinksTest() override { (void)platform::process::TerminateMachineProcesses(machine_.Root()); }

  void SetUp() override {
    build_ = Publish({{"payload.bin", kPayload}, {"sub/other.txt", "other"}, {testing::kAppExe, "app"}}, {1, 0, 0, 0});
    PublishSetup("setup program");
    StartServer();
    auto metadata = client_->GetBootstrapperMetadata(Channel());
    ASSERT_TRUE(metadata.has_value()) << metadata.error().Message();
    bootstrapper_ = *metadata;
    // The names match those of the published files, so a download led here by a junction would
    // overwrite them instead of adding new ones.
    machine_.WriteFile("C:\\elsewhere\\payload.bin", "precious");
    machine_.WriteFile("C:\\elsewhere\\Setup.exe", "precious program");
    machine_.WriteFile("C:\\elsewhere\\sub\\other.txt", "precious too");
    ASSERT_TRUE(files::MkdirAll(datadir_));
  }

  // The plain files below a Windows folder: relative host path -> content.
  std::map<std::string, std::string> FilesBelow(const char* folder) const {
    std::map<std::string, std::string> found;
    const auto host = machine_.Host(folder);
    for (const auto& e : std::filesystem::recursive_directory_iterator(host)) {
      // is_regular_file() follows links, so a link to a file would pass as a plain one without the
      // second test.
      if (!e.is_regular_file() || e.is_symlink()) continue;
      const auto relative = std::filesystem::relative(e.path(), host);
      found[relative.generic_string()] = machine_.ReadFile(fmt::format("{}\\{}", folder, relative.string()));
    }
    return found;
  }

  // Names of the entries of a Windows folder.
  std::vector<std::string> Entries(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(machine_.Host(folder))) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, and callers compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }

  tavrilon::core::BuildRepr build_;
  tavrilon::core::BootstrapperRepr bootstrapper_;
};

// Puts a junction at the root folder of each operation in turn. Each has to fail with the message
// of OpenRoot, before any file is requested and with C:\elsewhere unchanged.
TEST_F(LinksTest, RootThatIsAJunctionIsRefusedAndNothingBehindItChanges) {
  struct Case {
    const char* name;
    const char* root;
    std::function<errors::Status(const TavrilonClient&)> run;
  };
  const std::vector<Case> cases = {
      {"version folder", kVersionFolder,
       [&](const TavrilonClient& c) {
         RecordingProgress progress;
         return c.DownloadBuild(build_, datadir_, progress).err;
       }},
      {"Current", "C:\\Program Files\\Zarvo\\Data\\Current",
       [&](const TavrilonClient& c) {
         // The whole build is passed as both corrupt and missing, so a repair that got past the
         // junction would delete and rewrite every file behind it.
         return c.RepairApplication(*build_.files, *build_.files, datadir_.Join("Current"));
       }},
      {"bootstrapper folder", "C:\\Temp\\boot",
       [&](const TavrilonClient& c) {
         // Given with forward slashes, while the expected message names the folder with
         // backslashes.
         auto got = c.DownloadBootstrapper(bootstrapper_, LPath::FromRaw("C:/Temp/boot"));
         return got ? errors::Status() : errors::Status(errors::Fail(got.error()));
       }},
  };
  // Taken once for all cases, so a change made by one case would also show in the later ones.
  const auto before = FilesBelow("C:\\elsewhere");
  ASSERT_TRUE(files::MkdirAll(LPath::FromRaw("C:/Temp")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::CreateJunction(c.root, "C:\\elsewhere"));
    StartServer();
    auto got = c.run(*client_);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), fmt::format("{} is a link or junction: refused", c.root));
    EXPECT_EQ(FilesBelow("C:\\elsewhere"), before);
    // The refusal has to come before the download, not after a file was fetched in vain.
    EXPECT_TRUE(FileRequests().empty());
    // Removes the junction itself. Its target has to survive, because the next case points a new
    // junction at it.
    ASSERT_TRUE(fs::Remove(c.root));
  }
}

// The final name and twenty temporary names are links to one victim file. The download has to
// succeed, leave the victim as it was and end with a plain file in place of the link.
TEST_F(LinksTest, LinksPlantedInTheBootstrapperFolderAreNotWrittenThrough) {
  machine_.WriteFile("C:\\outside\\victim.exe", "victim");
  ASSERT_TRUE(files::MkdirAll(LPath::FromRaw("C:/Temp/boot")));
  // A link at the final name checks the last step: putting the file in place has to replace the
  // link, not write to what it leads to.
  ASSERT_TRUE(fs::CreateSymbolicLink("C:\\Temp\\boot\\Setup.exe", "C:\\outside\\victim.exe"));
  // Temporary names a process could once be expected to pick.
  for (int n = 1; n <= 20; ++n) {
    ASSERT_TRUE(fs::CreateSymbolicLink(fmt::format("C:\\Temp\\boot\\Setup.exe.{}.download", n),
                                       "C:\\outside\\victim.exe"));
  }
  auto got = client_->DownloadBootstrapper(bootstrapper_, LPath::FromRaw("C:/Temp/boot"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\victim.exe"), "victim");
  // Lstat looks at the entry itself. Reading the content alone could not tell a plain file from a
  // link to one.
  auto info = fs::Lstat("C:\\Temp\\boot\\Setup.exe");
  ASSERT_TRUE(info);
  EXPECT_FALSE(files::IsLinkEntry(*info));
  EXPECT_EQ(machine_.ReadFile("C:\\Temp\\boot\\Setup.exe"), "setup program");
}

TEST_F(LinksTest, FileIsNeverPutInPlaceThroughAJunctionBelowItsRoot) {
  // A folder below the root that is a junction is never entered: its files
  // are refused, while the root's own files are put in place.
  const LPath root = LPath::FromRaw("C:/Program Files/Zarvo/Data/1.0.0.0");
  ASSERT_TRUE(files::MkdirAll(root));
  // Only the folder "sub" is a junction. The root above it is a real folder, so OpenRoot accepts
  // it and the refusal has to come from the step below.
  ASSERT_TRUE(fs::CreateJunction(fmt::format("{}\\sub", kVersionFolder), "C:\\elsewhere"));
  auto opened = fs::Folder::Open(kVersionFolder);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  const auto before = FilesBelow("C:\\elsewhere");
  const auto& payload = *std::find_if(build_.files->begin(), build_.files->end(),
                                      [](const auto& f) { return f.file_name == "payload.bin"; });

  // Checks the folder helper alone first, with creation allowed: an existing junction must not
  // pass for the folder that was asked for.
  auto below = fsutil::OpenFolderBelow(*opened, "sub", true);
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().Code(), fs::kErrorReparsePointEncountered) << below.error().Message();
  RecordingProgress progress;
  auto got = client_->DownloadBuild(build_, datadir_, progress);
  // One file that cannot be placed fails the whole download, although the files of the root itself
  // are still written.
  ASSERT_FALSE(got.err.has_value());
  EXPECT_EQ(got.err.error().Code(), fs::kErrorReparsePointEncountered) << got.err.error().Message();
  EXPECT_EQ(FilesBelow("C:\\elsewhere"), before);

  // Writes through the root handle opened earlier. The content has to match the hash and size of
  // the entry, which is why the published payload is used.
  auto out = HashedFile::Create(*opened, "payload.bin", payload);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_TRUE(out->Write(kPayload).has_value());
  ASSERT_TRUE(out->Finish().has_value());
  EXPECT_EQ(machine_.ReadFile(fmt::format("{}\\payload.bin", kVersionFolder)), kPayload);
  // The full listing also shows that no temporary file is left. Zarvo.exe can only come from the
  // failed download above, as this test writes just payload.bin by hand. Capitals sort before
  // small letters, so it comes first.
  EXPECT_EQ(Entries(kVersionFolder), (std::vector<std::string>{"Zarvo.exe", "payload.bin", "sub"}));
}

TEST_F(LinksTest, FolderSwappedForAJunctionBeforeADeleteLeavesTheJunctionsTargetAlone) {
  // A file below the root is to be deleted (stale, or corrupt); just then a
  // user swaps its folder for a junction to a folder holding a file of the
  // same name. The delete must not reach that file.
  struct Case {
    const char* name;
    std::function<void(const TavrilonClient&)> run;
  };
  const std::vector<Case> cases = {
      {"stale file of a download",
       [&](const TavrilonClient& c) {
         RecordingProgress progress;
         (void)c.DownloadBuild(build_, datadir_, progress);
       }},
      {"corrupt file of a repair",
       [&](const TavrilonClient& c) {
         // Only the file in "sub" is repaired, so the one delete of the run is the one that the
         // hook waits for.
         const auto& other = *std::find_if(build_.files->begin(), build_.files->end(),
                                           [](const auto& f) { return f.file_name == "other.txt"; });
         (void)c.RepairApplication({other}, {other}, datadir_.Join("1.0.0.0"));
       }},
  };
  const std::string sub = fmt::format("{}\\sub", kVersionFolder);
  const std::string stale = sub + "\\other.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves sub.old and perhaps downloaded files behind, so each case starts from
    // an empty version folder.
    ASSERT_TRUE(fs::RemoveAll(kVersionFolder));
    machine_.WriteFile(stale, "stale");
    // Written again so that damage done by one case does not carry over into the snapshot of the
    // next.
    machine_.WriteFile("C:\\elsewhere\\sub\\other.txt", "precious too");
    const auto before = FilesBelow("C:\\elsewhere");
    std::mutex mu;
    bool swapped = false;
    // Runs at the moment just before a delete. It acts once, and only for the stale file; the lock
    // keeps the flag correct if several threads reach the point.
    testhold::SetHook([&](std::string_view point, std::string_view path) {
      std::lock_guard lock(mu);
      if (swapped || point != testhold::kRemoving || path != stale) return;
      swapped = true;
      // The folder is renamed rather than deleted, so a handle opened on it before still refers to
      // a real folder, now called sub.old.
      ASSERT_TRUE(fs::Rename(sub, sub + ".old"));
      ASSERT_TRUE(fs::CreateJunction(sub, "C:\\elsewhere\\sub"));
    });
    StartServer();
    c.run(*client_);
    // The hook holds references to locals of this loop pass, so it has to be cleared before they
    // go out of scope.
    testhold::SetHook({});
    // Without this the case would also pass if the delete was never reached and nothing was
    // swapped.
    EXPECT_TRUE(swapped);
    EXPECT_EQ(FilesBelow("C:\\elsewhere"), before);
    auto info = fs::Lstat(sub);
    ASSERT_TRUE(info);
    // The junction has to be still there: the run may neither follow it nor replace it with a
    // folder of its own.
    EXPECT_TRUE(files::IsLinkEntry(*info));
    ASSERT_TRUE(fs::Remove(sub));
  }
}

// Does the swap between the listing of a folder and the deletes that follow from it. The deletes
// have to go to the folder that was listed, under its new name, and not to the file of the same
// name behind the junction.
TEST_F(LinksTest, FolderSwappedForAJunctionAfterItsAbandonedDownloadsWereListedLeavesTheJunctionsTargetAlone) {
  constexpr const char* kApp = "C:\\Program Files\\Zarvo\\app.exe";
  machine_.InstallProgram(ZARVO_FAKE_PROCESS, kApp);
  const std::vector<std::string> args = {kApp};
  // Waits for the process to end, so its id belongs to no running process and a file named after
  // it counts as abandoned.
  auto ended = platform::process::CreateProcess(kApp, platform::process::BuildCommandLine(args), {.wait = true});
  ASSERT_TRUE(ended.has_value()) << ended.error().Message();
  const std::string temp = fmt::format("other.txt.{}.0123456789abcdef.download", ended->pid);
  const std::string sub = fmt::format("{}\\sub", kVersionFolder);
  machine_.WriteFile(fmt::format("{}\\{}", sub, temp), "partial");
  // A file of the same name where the junction will lead.
  machine_.WriteFile(fmt::format("C:\\elsewhere\\sub\\{}", temp), "precious");
  const auto before = FilesBelow("C:\\elsewhere");
  std::mutex mu;
  bool swapped = false;
  testhold::SetHook([&](std::string_view point, std::string_view path) {
    std::lock_guard lock(mu);
    // At this point the hook is given the folder that was listed, not a file, so it is compared
    // with sub.
    if (swapped || point != testhold::kListed || path != sub) return;
    swapped = true;
    ASSERT_TRUE(fs::Rename(sub, sub + ".old"));
    ASSERT_TRUE(fs::CreateJunction(sub, "C:\\elsewhere\\sub"));
  });
  RecordingProgress progress;
  (void)client_->DownloadBuild(build_, datadir_, progress);
  testhold::SetHook({});
  EXPECT_TRUE(swapped);
  EXPECT_EQ(FilesBelow("C:\\elsewhere"), before);
  // The partial file is gone from the renamed folder: the sweep went on by its open handle and did
  // not just give up.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(fmt::format("{}.old\\{}", sub, temp))));
}

// Lays out temporary files of a running and of an ended process, with near misses of the name
// form, and checks that a download removes exactly the abandoned ones.
TEST_F(LinksTest, AbandonedDownloadsOfEndedProcessesAreRemovedFirst) {
  constexpr const char* kApp = "C:\\Program Files\\Zarvo\\app.exe";
  machine_.InstallProgram(ZARVO_FAKE_PROCESS, kApp);
  // Returns 0 when the start fails. A fatal ASSERT cannot be used in a lambda that returns a
  // value, so the caller checks for 0.
  auto start = [&](std::vector<std::string> args, bool wait) {
    args.insert(args.begin(), kApp);
    auto started = platform::process::CreateProcess(kApp, platform::process::BuildCommandLine(args), {.wait = wait});
    EXPECT_TRUE(started.has_value()) << started.error().Message();
    return started ? started->pid : 0;
  };
  const std::uint32_t live = start({"--sleep-forever"}, false);
  const std::uint32_t ended = start({}, true);
  ASSERT_NE(live, 0u);
  ASSERT_NE(ended, 0u);

  machine_.WriteFile("C:\\outside\\victim.txt", "victim");
  const std::string tail = ".0123456789abcdef.download";
  // One in the root, one in a subfolder and one whose target is not in the build: the sweep goes
  // by folder and name form, not by the entry's file name.
  const std::vector<std::string> removed = {
      fmt::format("payload.bin.{}{}", ended, tail),
      fmt::format("sub\\other.txt.{}.fedcba9876543210.download", ended),
      fmt::format("gone.dll.{}{}", ended, tail),  // of a file the build no longer has
  };
  // Each name misses one condition: its process still runs, its hex digits are capitals, text
  // follows the suffix, or the hex part is absent.
  const std::vector<std::string> kept = {
      fmt::format("payload.bin.{}{}", live, tail),
      fmt::format("payload.bin.{}.ABCDEF0123456789.download", ended),
      fmt::format("payload.bin.{}{}.bak", ended, tail),
      "payload.bin.1.download",
  };
  for (const auto& name : removed) machine_.WriteFile(fmt::format("{}\\{}", kVersionFolder, name), "partial");
  for (const auto& name : kept) machine_.WriteFile(fmt::format("{}\\{}", kVersionFolder, name), "partial");
  // The name has the right form and an ended owner, so only its being a link keeps it from being
  // removed.
  const std::string link = fmt::format("{}\\link.{}{}", kVersionFolder, ended, tail);
  ASSERT_TRUE(fs::CreateSymbolicLink(link, "C:\\outside\\victim.txt"));

  RecordingProgress progress;
  auto got = client_->DownloadBuild(build_, datadir_, progress);
  ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
  for (const auto& name : removed) {
    EXPECT_FALSE(std::filesystem::exists(machine_.Host(fmt::format("{}\\{}", kVersionFolder, name)))) << name;
  }
  for (const auto& name : kept) {
    EXPECT_EQ(machine_.ReadFile(fmt::format("{}\\{}", kVersionFolder, name)), "partial") << name;
  }
  // Looks for the link itself, which has to remain along with the file it leads to.
  EXPECT_TRUE(fs::Lstat(link).has_value());
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\victim.txt"), "victim");
}

}  // namespace
}  // namespace client
