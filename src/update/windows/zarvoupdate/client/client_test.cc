// The release-server client against the stand-in server: manifests, builds
// downloaded, reused and copied from older builds, verified and repaired, and
// manifests with bad entries refused before anything happens.
#include "update/windows/zarvoupdate/client/client.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "fakes/http_sink/http_sink.h"
#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "tavrilon/core/filecheck.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/sha256.h"
#include "testing/release_fixture.h"

namespace client {
namespace {

namespace core = tavrilon::core;
using testing::RecordingProgress;

// Drives TavrilonClient end to end. A test typically publishes a build into the server's tree,
// starts the server, with scripted faults where needed, calls the client, and then compares the
// files on the simulated machine, the server's request log and the recorded progress with what it
// expects. The request log grows as long as a server runs, so a second download is judged by how
// far the count has moved. The build shared by several tests has files of 300000, 6 and 5000
// bytes, 305006 together, so that byte totals tell which files were handled.
const testing::ReleaseTest::Content kV1 = {
    {"Zarvo.exe", std::string(300000, 'e')},
    {"zarvod.exe", "daemon"},
    {"shellext/ext.dll", std::string(5000, 'x')},
};

// Adds nothing of its own: the server, the client, the simulated machine and the Data folder are
// all inherited from ReleaseTest.
class ClientTest : public testing::ReleaseTest {};

TEST_F(ClientTest, BuildDownloadedThenFoundComplete) {
  const auto build = Publish(kV1, {1, 0, 0, 0});
  StartServer();

  auto metadata = client_->GetApplicationMetadata(Channel());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().Message();
  // The published build must survive the way to JSON, over HTTP and back without losing or
  // changing a field.
  EXPECT_EQ(*metadata, build);

  RecordingProgress progress;
  auto got = client_->DownloadBuild(*metadata, datadir_, progress);
  ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
  EXPECT_EQ(got.folder.Raw(), "C:/Program Files/Zarvo/Data/1.0.0.0");
  for (const auto& [name, data] : kV1) {
    std::string win = name;
    // The content table names its files with '/', while the simulated machine is addressed with
    // backslashes, so "shellext/ext.dll" is looked up as "shellext\ext.dll".
    std::replace(win.begin(), win.end(), '/', '\\');
    EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\" + win), data) << name;
  }
  // 300000 + 6 + 5000 bytes; the maximum announced at the start and the sum of the single reports
  // must agree, or a progress bar would not end at its full length.
  EXPECT_EQ(progress.max, 305006);
  EXPECT_EQ(progress.Sum(), 305006);
  EXPECT_EQ(progress.completed.size(), 3u);
  // Downloads may run on other threads, but Progress promises calls on the caller's thread only,
  // so an implementation needs no locking.
  for (auto id : progress.thread_ids) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(FileRequests().size(), 3u);
  auto requests = server_->Requests();
  ASSERT_TRUE(requests.has_value());
  for (const auto& r : *requests) EXPECT_EQ(r.headers.at("user-agent"), "Test v1.0.0.0");

  // Again: every file is present, nothing is fetched, progress still counts all.
  logger::Capture log;
  RecordingProgress again;
  auto second = client_->DownloadBuild(*metadata, datadir_, again);
  ASSERT_TRUE(second.err.has_value()) << second.err.error().Message();
  // The count still includes the three requests of the first run, so 3 means that the second run
  // fetched nothing.
  EXPECT_EQ(FileRequests().size(), 3u);
  EXPECT_EQ(again.Sum(), 305006);
  EXPECT_TRUE(log.Contains("local file already exists... "));
}

TEST_F(ClientTest, NewerBuildCopiesIdenticalFilesOfOlderBuild) {
  const auto v1 = Publish(kV1, {1, 0, 0, 0});
  auto v2content = kV1;
  // Same name as in the older build but other content: the hash decides whether a file can be
  // reused, so this one has to be fetched.
  v2content["Zarvo.exe"] = std::string(250000, 'f');
  v2content["new.txt"] = "new";
  const auto v2 = Publish(v2content, {1, 1, 0, 0});
  StartServer();
  RecordingProgress progress;
  ASSERT_TRUE(client_->DownloadBuild(v1, datadir_, progress).err.has_value());
  ASSERT_TRUE(files::WriteFile(datadir_.Join("1.0.0.0.json"), v1.Save()).has_value());
  const auto before = FileRequests().size();

  logger::Capture log;
  RecordingProgress second;
  auto got = client_->DownloadBuild(v2, datadir_, second);
  ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
  const auto fetched = FileRequests();
  ASSERT_EQ(fetched.size() - before, 2u);  // the changed and the new file, nothing else
  std::int64_t bytes_fetched = 0;
  for (const auto& f : *v2.files) {
    // Looks only at requests made after the first download. A file's URL ends with its SHA-256,
    // which ties a request to its manifest entry.
    const bool requested = std::any_of(fetched.begin() + static_cast<long>(before), fetched.end(),
                                       [&](const std::string& p) { return p.ends_with(f.sha256); });
    if (requested) bytes_fetched += f.size;
  }
  // Zarvo.exe with 250000 bytes and new.txt with 3; the other two files must not appear among the
  // requests.
  EXPECT_EQ(bytes_fetched, 250000 + 3);
  EXPECT_TRUE(log.Contains("local copy of file "));
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.1.0.0\\shellext\\ext.dll"), std::string(5000, 'x'));
  // Copied files count towards progress just like fetched ones, so the sum is the whole build,
  // 255009 bytes, although only 250003 came from the server.
  EXPECT_EQ(second.Sum(), 250000 + 3 + 6 + 5000);
}

TEST_F(ClientTest, AlteredOlderCopyAndStaleTargetAreNotTrusted) {
  const auto v1 = Publish(kV1, {1, 0, 0, 0});
  auto v2content = kV1;
  v2content["new.txt"] = "new";
  const auto v2 = Publish(v2content, {1, 1, 0, 0});
  StartServer();
  RecordingProgress progress;
  // The untouched first build is the source of local copies; the test then spoils one file in it
  // and plants another in the target folder.
  ASSERT_TRUE(client_->DownloadBuild(v1, datadir_, progress).err.has_value());
  ASSERT_TRUE(files::WriteFile(datadir_.Join("1.0.0.0.json"), v1.Save()).has_value());
  // The older copy of the daemon is altered (same size); the new build's
  // folder already holds a DLL of the right size with other content.
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\zarvod.exe", "DAEMON");
  // Both planted files keep the length their manifest entry states, 6 and 5000 bytes, so comparing
  // sizes would accept them and only hashing tells them apart.
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.1.0.0\\shellext\\ext.dll", std::string(5000, 'y'));
  const auto before = FileRequests().size();

  auto got = client_->DownloadBuild(v2, datadir_, progress);
  ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
  EXPECT_EQ(FileRequests().size() - before, 2u);  // daemon and new file; the stale DLL is replaced by the intact older copy
  // The altered daemon was rejected as a source, so this content can only have come from the
  // server.
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.1.0.0\\zarvod.exe"), "daemon");
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.1.0.0\\shellext\\ext.dll"), std::string(5000, 'x'));
}

TEST_F(ClientTest, AtMostSixDownloadsAtOnce) {
  Content many;
  // Each file gets content of its own and so a hash of its own, which keeps one download from
  // standing in for another. With the application added below, the build has 20 files.
  for (int i = 0; i < 19; ++i) many["f" + std::to_string(i)] = "content " + std::to_string(i);
  many[testing::kAppExe] = "app";
  const auto build = Publish(many, {2, 0, 0, 0});
  // Holding each answer back for 150 ms makes the downloads overlap; with instant answers the
  // highest number of active requests would say little about the limit.
  StartServer({{.prefix = "/download/data/", .delay_ms = 150}});
  RecordingProgress progress;
  auto got = client_->DownloadBuild(build, datadir_, progress);
  ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
  auto requests = server_->Requests();
  ASSERT_TRUE(requests.has_value());
  EXPECT_EQ(requests->size(), 20u);
  // Six is the client's limit. The lower bound of two only proves that downloads run side by side,
  // and is kept loose because a slow machine may not reach six.
  EXPECT_LE(fakes::MaxActive(*requests), 6);
  EXPECT_GE(fakes::MaxActive(*requests), 2);
  EXPECT_EQ(progress.completed.size(), 20u);
}

TEST_F(ClientTest, CorruptAndMissingFilesFoundAndRepaired) {
  const auto build = Publish(kV1, {1, 0, 0, 0});
  StartServer();
  RecordingProgress progress;
  auto got = client_->DownloadBuild(build, datadir_, progress);
  ASSERT_TRUE(got.err.has_value());
  // A freshly downloaded build must verify without error, otherwise the failures found below could
  // not be put down to the damage done next.
  EXPECT_TRUE(client_->VerifyApplication(build, got.folder).err.has_value());

  // Two kinds of damage: a file with wrong content, which belongs in both lists, and a deleted
  // one, which is missing but has no checksum to be wrong.
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\Zarvo.exe", "tampered");
  ASSERT_TRUE(files::Remove(got.folder.Join({"shellext", "ext.dll"})).has_value());
  auto found = client_->VerifyApplication(build, got.folder);
  ASSERT_FALSE(found.err.has_value());
  // The missing list holds every file that failed, so the tampered Zarvo.exe is counted here
  // together with the deleted DLL.
  EXPECT_EQ(found.missing.size(), 2u);
  ASSERT_EQ(found.corrupt.size(), 1u);
  EXPECT_EQ(found.corrupt[0].file_name, "Zarvo.exe");
  // Accepts either failure as the first: the wrong checksum of Zarvo.exe or the failed opening of
  // the deleted DLL.
  EXPECT_TRUE(found.err.error().Is(kErrWrongChecksum) || found.err.error().Message().find("os.Open") == 0)
      << found.err.error().Message();

  // Passing both lists matters: the corrupt list says what to delete, the missing list what to
  // fetch, and the tampered file needs both.
  ASSERT_TRUE(client_->RepairApplication(found.corrupt, found.missing, got.folder).has_value());
  EXPECT_TRUE(client_->VerifyApplication(build, got.folder).err.has_value());
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\Zarvo.exe"), kV1.at("Zarvo.exe"));
}

TEST_F(ClientTest, WrongChecksumTextNamesBothDigests) {
  const auto build = Publish({{"a.txt", "right"}}, {1, 0, 0, 0});
  // "right" and "wrong" are both five bytes long, so the size matches and the error has to come
  // from the hash.
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\a.txt", "wrong");
  StartServer();
  // This build has no application executable, yet the expected error is the checksum's:
  // verification gets as far as hashing without asking for one.
  auto found = client_->VerifyApplication(build, datadir_.Join("1.0.0.0"));
  ASSERT_FALSE(found.err.has_value());
  EXPECT_EQ(found.err.error().Message(), "FileHasIncorrectChecksum: expected:" + build.files->at(0).sha256 +
                                             " actual:" + core::Sha256Sum("wrong"));
}

TEST_F(ClientTest, ManifestWithBadEntryRefusedBeforeAnyRequestOrFile) {
  const auto good = Publish({{"a.txt", "a"}, {testing::kAppExe, "app"}}, {3, 0, 0, 0});
  StartServer();
  // Upper-case letters sort before lower-case ones, so Zarvo.exe is entry 0 and a.txt entry 1; the
  // assertion below guards this assumption.
  const core::FileRepr ok = good.files->at(1);
  ASSERT_EQ(ok.file_name, "a.txt");
  struct Case {
    const char* name;
    core::FileRepr f;
  };
  // Starts from a valid entry and changes one field, so that a refusal can only be due to the rule
  // the case names.
  auto with = [&](auto change) {
    core::FileRepr f = ok;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"dotdot in Path", with([](core::FileRepr& f) { f.path = "\\..\\..\\Windows"; })},
      {"dotdot FileName", with([](core::FileRepr& f) { f.file_name = ".."; })},
      {"drive in Path", with([](core::FileRepr& f) { f.path = "C:\\Windows"; })},
      {"share in Path", with([](core::FileRepr& f) { f.path = "\\\\server\\share"; })},
      {"colon in FileName", with([](core::FileRepr& f) { f.file_name = "a.txt:stream"; })},
      {"control in FileName", with([](core::FileRepr& f) { f.file_name = "a\x01.txt"; })},
      {"separator in FileName", with([](core::FileRepr& f) { f.file_name = "x\\a.txt"; })},
      {"upper-case hash", with([](core::FileRepr& f) {
         std::transform(f.sha256.begin(), f.sha256.end(), f.sha256.begin(), ::toupper);
       })},
      {"hash as path", with([](core::FileRepr& f) { f.sha256 = "../../list/winbuilds/kestrune/release"; })},
      {"short hash", with([](core::FileRepr& f) { f.sha256.pop_back(); })},
  };
  for (const auto& c : cases) {
    core::BuildRepr bad = good;
    // The bad entry comes last, after two good ones. A client that checked entries while
    // downloading would already have fetched those.
    bad.files->push_back(c.f);
    RecordingProgress progress;
    auto got = client_->DownloadBuild(bad, datadir_, progress);
    ASSERT_FALSE(got.err.has_value()) << c.name;
    EXPECT_NE(got.err.error().Message().find("invalid file entry"), std::string::npos) << got.err.error().Message();
    EXPECT_FALSE(got.err.error().Message().empty());
    // Verification and repair take manifests too and must refuse the entry themselves, without
    // relying on an earlier download having done so.
    EXPECT_FALSE(client_->VerifyApplication(bad, got.folder).err.has_value()) << c.name;
    // The entry is passed as corrupt as well as missing, since a bad path must lead neither to a
    // deletion nor to a download.
    EXPECT_FALSE(client_->RepairApplication({c.f}, {c.f}, got.folder).has_value()) << c.name;
  }
  // Looked at once after the loop, so it covers all ten cases: not even the Data folder may have
  // come into being.
  EXPECT_FALSE(fsutil::PathExists(datadir_)) << "nothing may be created";
  auto requests = server_->Requests();
  ASSERT_TRUE(requests.has_value());
  EXPECT_TRUE(requests->empty());

  // The same entry coming from the server is refused at once.
  core::BuildRepr served = good;
  served.files->push_back(cases[0].f);
  StartServer({{.path = "/list/winbuilds/kestrune/release", .body = core::ToJson(served)}});
  auto metadata = client_->GetApplicationMetadata(Channel());
  ASSERT_FALSE(metadata.has_value());
  // A position of 0 means that the message begins with the wrapping "manifest: ".
  EXPECT_EQ(metadata.error().Message().rfind("manifest: ", 0), 0u) << metadata.error().Message();
}

// Manifests a hostile or broken release server may send: each is refused when
// it is fetched, with the reason, and DownloadBuild refuses it too, before any
// request or folder.
// A failed step is reported under its own name, never under a helper's.
TEST_F(ClientTest, FailedStepsSendEventsNamedAfterTheStep) {
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
  ASSERT_TRUE(sink.has_value()) << sink.error().Message();
  StartServer();
  // Nothing is expected to answer at port 1 of the loopback address, so every request of this
  // client fails, while its events go to the sink.
  const TavrilonClient c = MakeClient("http://127.0.0.1:1/desktop", (*sink)->Url());
  RecordingProgress progress;
  const auto build = Publish(kV1, {1, 0, 0, 0});
  core::BuildRepr empty = build;
  // An empty file list is refused by the manifest check, which gives DownloadBuild a way to fail
  // before it sends any request.
  empty.files->clear();

  ASSERT_FALSE(c.GetApplicationMetadata(Channel()).has_value());
  ASSERT_FALSE(c.GetBootstrapperMetadata(Channel()).has_value());
  // DownloadBuild fails twice for different reasons, first on the refused manifest and then on the
  // downloads themselves; both must be reported under the same name.
  ASSERT_FALSE(c.DownloadBuild(empty, datadir_, progress).err.has_value());
  ASSERT_FALSE(c.DownloadBuild(build, datadir_, progress).err.has_value());
  ASSERT_FALSE(c.DownloadBootstrapper(core::BootstrapperRepr{}, datadir_).has_value());

  std::vector<std::string> names;
  for (const auto& record : (*sink)->Records()) names.push_back(record["json"].value("Name", ""));
  // Comparing the whole list also rules out extra events: the three failed file downloads inside
  // the second DownloadBuild must not add records of their own.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "TavrilonClient.GetApplicationMetadata", "TavrilonClient.GetBootstrapperMetadata",
                       "TavrilonClient.DownloadBuild", "TavrilonClient.DownloadBuild",
                       "TavrilonClient.DownloadBootstrapper"}));
}

TEST_F(ClientTest, HostileManifestRefusedAtFetchAndNothingDownloaded) {
  const auto good = Publish({{"a.txt", "a"}, {"shellext/ext.dll", "ext"}, {testing::kAppExe, "app"}}, {3, 0, 0, 0});
  struct Case {
    const char* name;
    std::function<void(core::BuildRepr&)> change;
    std::string reason;
  };
  // Returns a reference into the build, so assigning through it edits the manifest. The name must
  // exist, because the search result is dereferenced directly.
  auto entry = [](core::BuildRepr& b, const std::string& name) -> core::FileRepr& {
    return *std::find_if(b.files->begin(), b.files->end(), [&](const core::FileRepr& f) { return f.file_name == name; });
  };
  const std::vector<Case> cases = {
      {"same file twice", [&](core::BuildRepr& b) { b.files->push_back(entry(b, "a.txt")); },
       "Path \"\" FileName \"a.txt\": same file as Path \"\" FileName \"a.txt\": invalid build"},
      {"same file in another letter case and spelling",
       [&](core::BuildRepr& b) {
         // A copy is needed here: changing the entry through the reference would rename the
         // original instead of adding a second one.
         core::FileRepr again = entry(b, "ext.dll");
         // With separators unified, the "." segment dropped and letter case ignored, this is the
         // same file as \shellext\ext.dll, and the two entries would overwrite each other.
         again.path = "ShellExt/./";
         again.file_name = "EXT.dll";
         b.files->push_back(again);
       },
       "Path \"ShellExt/./\" FileName \"EXT.dll\": same file as Path \"\\\\shellext\" FileName \"ext.dll\""},
      {"device name", [&](core::BuildRepr& b) { entry(b, "a.txt").file_name = "nul.txt"; }, "device name in FileName"},
      {"device name as folder", [&](core::BuildRepr& b) { entry(b, "ext.dll").path = "\\com1"; },
       "device name in Path"},
      {"dot at the end", [&](core::BuildRepr& b) { entry(b, "a.txt").file_name = "a.txt."; },
       "dot or blank at the end in FileName"},
      {"blank at the end of a folder", [&](core::BuildRepr& b) { entry(b, "ext.dll").path = "\\shellext "; },
       "dot or blank at the end in Path"},
      {"no files", [](core::BuildRepr& b) { b.files->clear(); }, "no files: invalid build"},
      {"files null", [](core::BuildRepr& b) { b.files.reset(); }, "no files: invalid build"},
      {"no application",
       [&](core::BuildRepr& b) { std::erase_if(*b.files, [](const auto& f) { return f.file_name == testing::kAppExe; }); },
       "no \"Zarvo.exe\" in the root: invalid build"},
      {"application in a folder", [&](core::BuildRepr& b) { entry(b, testing::kAppExe).path = "\\bin"; },
       "no \"Zarvo.exe\" in the root: invalid build"},
      {"negative Size", [&](core::BuildRepr& b) { entry(b, "a.txt").size = -1; }, "negative Size"},
      {"Size above the limit", [&](core::BuildRepr& b) { entry(b, "a.txt").size = core::kMaxFileSize + 1; },
       "Size above 4 GiB"},
      {"largest Size there is",
       [&](core::BuildRepr& b) { entry(b, "a.txt").size = std::numeric_limits<std::int64_t>::max(); },
       "Size above 4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::BuildRepr bad = good;
    c.change(bad);
    // Each case gets a server of its own that answers the manifest's URL with the altered build,
    // so the request log holds this case alone.
    StartServer({{.path = "/list/winbuilds/kestrune/release", .body = core::ToJson(bad)}});
    auto metadata = client_->GetApplicationMetadata(Channel());
    ASSERT_FALSE(metadata.has_value());
    EXPECT_TRUE(metadata.error().Message().starts_with("manifest: ")) << metadata.error().Message();
    EXPECT_NE(metadata.error().Message().find(c.reason), std::string::npos) << metadata.error().Message();

    RecordingProgress progress;
    auto got = client_->DownloadBuild(bad, datadir_, progress);
    ASSERT_FALSE(got.err.has_value());
    // Equal messages show that a build is judged by the same rules whether it was just fetched or
    // handed in by a caller.
    EXPECT_EQ(got.err.error().Message(), metadata.error().Message());
    // The manifest itself was requested above, so the check is limited to requests for files.
    EXPECT_TRUE(FileRequests().empty());
    EXPECT_FALSE(fsutil::PathExists(datadir_)) << "nothing may be created";
  }
}

// Sizes that each pass, but together exceed the free space of the Data volume.
TEST_F(ClientTest, BuildLargerThanTheFreeSpaceIsNotStarted) {
  core::BuildRepr build = Publish({{testing::kAppExe, "app"}}, {4, 0, 0, 0});
  // Creates C:\Program Files so that its free space can be queried while the Data folder below it
  // does not exist yet.
  machine_.WriteFile("C:\\Program Files\\placeholder", "");
  auto space = fsutil::FreeDiskSpace(localpath::LPath::FromRaw("C:/Program Files"));
  ASSERT_TRUE(space.has_value()) << space.error().Message();
  const auto free = static_cast<std::int64_t>(space->free_bytes_available);
  // With 10 GiB free the division gives 2, so i runs from 0 to 3 and adds four files of 4 GiB: 16
  // GiB, more than fits.
  for (std::int64_t i = 0; i <= free / core::kMaxFileSize + 1; ++i) {  // 4 GiB more than is free
    // Each entry passes alone: the hash has 64 lower-case hex digits, the size is exactly the
    // largest allowed and the numbered names differ. Only the total can be refused.
    build.files->push_back({std::string(64, 'c'), core::kMaxFileSize, "\\big", fmt::format("part{}", i)});
  }
  StartServer();
  RecordingProgress progress;
  auto got = client_->DownloadBuild(build, datadir_, progress);
  ASSERT_FALSE(got.err.has_value());
  EXPECT_TRUE(got.err.error().Message().starts_with("not enough free space: the build needs ")) << got.err.error().Message();
  EXPECT_NE(got.err.error().Message().find(" are free at C:\\Program Files\\Zarvo\\Data"), std::string::npos)
      << got.err.error().Message();
  EXPECT_FALSE(fsutil::PathExists(datadir_));
  EXPECT_TRUE(FileRequests().empty());
}

// The manifest body is read up to its limit and no further.
TEST_F(ClientTest, ManifestBodyAboveTheLimitIsRefused) {
  const auto good = Publish({{testing::kAppExe, "app"}}, {5, 0, 0, 0});
  // The tree's file is served as it is (a body this large does not fit the
  // server's fault script).
  const auto served = Host() / "tree" / "list" / "winbuilds" / testing::kKey / testing::kChannel;
  std::string body = core::ToJson(good);
  // Blanks after the JSON value are legal, so the body reaches exactly the limit and still parses
  // to the same build.
  body.resize(kMaxManifestBytes, ' ');
  // The temporary stream is closed at the end of this statement, so the whole body is on disk
  // before the server starts.
  std::ofstream(served, std::ios::binary | std::ios::trunc) << body;
  StartServer();
  auto at_limit = client_->GetApplicationMetadata(Channel());
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().Message();
  EXPECT_EQ(*at_limit, good);

  // One more blank makes 67108865 bytes. The server keeps running, so the test counts on it
  // reading the file anew for each request.
  std::ofstream(served, std::ios::binary | std::ios::app) << ' ';
  auto above = client_->GetApplicationMetadata(Channel());
  ASSERT_FALSE(above.has_value());
  EXPECT_EQ(above.error().Message(),
            "Manifest larger than 67108864 bytes; for url: " + server_->Url("/list/winbuilds/kestrune/release"));

  // This body has no end, so the call returns only because the client stops reading at the limit
  // instead of waiting for the rest.
  StartServer({{.path = "/list/bootstrappers/kestrune/release", .action = fakes::Fault::Endless}});
  auto endless = client_->GetBootstrapperMetadata(Channel());
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().Message().starts_with("Manifest larger than 67108864 bytes")) << endless.error().Message();
}

TEST_F(ClientTest, MetadataErrors) {
  // Nothing has been published, so the server has no manifest for the channel and answers 404.
  StartServer();
  auto missing = client_->GetApplicationMetadata(Channel());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "Invalid response from server: 404; for url: " + server_->Url("/list/winbuilds/kestrune/release"));

  StartServer({{.path = "/list/bootstrappers/kestrune/release", .body = "{not json"}});
  auto broken = client_->GetBootstrapperMetadata(Channel());
  ASSERT_FALSE(broken.has_value());
  // A parse error comes back as the JSON reader words it; the "manifest: " prefix is kept for
  // content that parsed but was refused.
  EXPECT_EQ(broken.error().Message().rfind("json", 0), 0u) << broken.error().Message();
}

}  // namespace
}  // namespace client
