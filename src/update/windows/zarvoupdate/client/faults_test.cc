// Downloads against a server that misbehaves: nothing but complete, matching
// content is ever kept under a file's name, and error texts stay short.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/path/files/files.h"
#include "testing/release_fixture.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace client {
namespace {

using fakes::Fault;
using fakes::FaultRule;
using testing::RecordingProgress;

// 40000 bytes, so the truncated answer of 1000 bytes falls well short, and far more than the 5 and
// 3 bytes of the other two files, which makes a wrongly counted payload show in the progress sum.
const std::string kPayload(40000, 'p');

// Publishes a three-file build and aims each fault at the payload's download path, so the other
// two files show that one bad answer doesn't spoil the rest.
class FaultsTest : public testing::ReleaseTest {
 protected:
  void SetUp() override {
    build_ = Publish({{"payload.bin", kPayload}, {"other.txt", "other"}, {testing::kAppExe, "app"}}, {1, 0, 0, 0});
    // The server addresses content by its SHA-256, so the path to disturb is known only once the
    // build is published.
    for (const auto& f : *build_.files) {
      if (f.file_name == "payload.bin") blob_ = "/download/data/" + f.sha256;
    }
  }

  // Names of the entries in the version folder (temporary files included).
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    const auto host = machine_.Host("C:\\Program Files\\Zarvo\\Data\\1.0.0.0");
    // A version folder that was never made counts as empty, as directory_iterator would throw on
    // it.
    if (!std::filesystem::exists(host)) return names;
    for (const auto& e : std::filesystem::directory_iterator(host)) names.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorting by byte value puts "Zarvo.exe" before "other.txt",
    // since capitals come first.
    std::sort(names.begin(), names.end());
    return names;
  }

  tavrilon::core::BuildRepr build_;
  std::string blob_;
};

TEST_F(FaultsTest, BadAnswersKeepNoFile) {
  struct Case {
    const char* name;
    FaultRule rule;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"stall", {.action = Fault::StallHeaders}, ""},
      {"wrong bytes", {.action = Fault::WrongBytes}, "FileHasIncorrectChecksum: expected:"},
      {"truncated", {.action = Fault::Truncate, .send = 1000}, ""},
      {"endless", {.action = Fault::Endless}, "FileHasIncorrectSize: expected:40000 actual:at least "},
      {"not found", {.action = Fault::Status, .body = "not found", .status = 404}, "not found"},
  };
  // The version folder carries over between cases. From the second one on, the two good files are
  // already there and kept, yet they still count as progress.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultRule rule = c.rule;
    rule.path = blob_;
    StartServer({rule});
    RecordingProgress progress;
    const auto start = std::chrono::steady_clock::now();
    auto got = client_->DownloadBuild(build_, datadir_, progress);
    // A stalled or endless answer has to be ended by the client itself; the bound turns a hang
    // into a failure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_FALSE(got.err.has_value());
    EXPECT_NE(got.err.error().Message().find(c.error_part), std::string::npos) << got.err.error().Message();
    if (c.rule.action == Fault::WrongBytes) {
      EXPECT_TRUE(got.err.error().Is(kErrWrongChecksum));
    }
    if (c.rule.action == Fault::Status) {
      // The server's body is the whole message, with no status or file name added around it.
      EXPECT_EQ(got.err.error().Message(), "not found");
    }
    // The other files are there; the payload is not, and no temporary file is left.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Zarvo.exe", "other.txt"}));
    // "app" and "other" only: the payload's 40000 bytes are missing because a failed file reports
    // no progress.
    EXPECT_EQ(progress.Sum(), 3 + 5);
    // The folder is returned along with the error.
    EXPECT_EQ(got.folder.Raw(), "C:/Program Files/Zarvo/Data/1.0.0.0");
  }
}

// The server sends the payload as it is, but the manifest gives it another
// Size: the text names both sizes (not two equal digests).
TEST_F(FaultsTest, BodyOfAnotherLengthThanItsSizeNamesBothSizes) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::string message;
  };
  // With 40010 declared, all 40000 bytes are accepted and Finish finds the exact count short. With
  // 39990 or 0, Write refuses the chunk that would pass the limit, so the number after "at least"
  // depends on how the body was split and only the start of the text is compared.
  const std::vector<Case> cases = {
      {"shorter", 40010, "FileHasIncorrectSize: expected:40010 actual:40000"},
      {"longer", 39990, "FileHasIncorrectSize: expected:39990 actual:at least "},
      {"empty entry", 0, "FileHasIncorrectSize: expected:0 actual:at least "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavrilon::core::BuildRepr build = build_;
    for (auto& f : *build.files) {
      // Only the size is altered. The hash still names the real payload, so the request succeeds
      // and a digest comparison alone would have nothing to object to.
      if (f.file_name == "payload.bin") f.size = c.size;
    }
    StartServer();
    RecordingProgress progress;
    auto got = client_->DownloadBuild(build, datadir_, progress);
    ASSERT_FALSE(got.err.has_value());
    EXPECT_TRUE(got.err.error().Message().starts_with(c.message)) << got.err.error().Message();
    EXPECT_FALSE(got.err.error().Is(kErrWrongChecksum));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Zarvo.exe", "other.txt"}));
  }
}

// DownloadFile stops reading an error body at 1024 bytes, and ErrorText has to bring that down to
// at most 600 and drop the control character.
TEST_F(FaultsTest, LongErrorBodyIsCappedAndPrintable) {
  std::string body(100000, 'e');
  body[10] = '\x07';
  StartServer({{.path = blob_, .action = Fault::Status, .body = body, .status = 500}});
  RecordingProgress progress;
  auto got = client_->DownloadBuild(build_, datadir_, progress);
  ASSERT_FALSE(got.err.has_value());
  const auto& text = got.err.error().Message();
  EXPECT_LE(text.size(), 600u);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  // The control character stands at index 10, so the ten letters before it must open the message.
  // Searching backwards from position 0 makes this a prefix test.
  EXPECT_EQ(text.rfind("eeeeeeeeee", 0), 0u) << text;
}

TEST_F(FaultsTest, RedirectIsFollowed) {
  // The first request for the blob is sent on to the same path under /desktop; what arrives there
  // passes the same size and hash checks.
  StartServer({{.path = blob_, .action = Fault::Redirect, .times = 1, .location = "/desktop" + blob_}});
  RecordingProgress progress;
  auto got = client_->DownloadBuild(build_, datadir_, progress);
  ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\payload.bin"), kPayload);
}

TEST_F(FaultsTest, RepairRetriesOnceThenGivesUp) {
  // Two of the three files are put in place by hand, which leaves the payload as the only one
  // missing.
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\other.txt", "other");
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\Zarvo.exe", "app");
  auto found = [&] {
    StartServer();
    return client_->VerifyApplication(build_, datadir_.Join("1.0.0.0"));
  }();
  ASSERT_EQ(found.missing.size(), 1u);

  // One failure per pass is made good by the retry.
  StartServer({{.path = blob_, .action = Fault::Status, .times = 1}});
  EXPECT_TRUE(client_->RepairApplication(found.corrupt, found.missing, datadir_.Join("1.0.0.0")).has_value());
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.0.0.0\\payload.bin"), kPayload);

  // A file that never comes: the repair fails with the server's answer.
  ASSERT_TRUE(files::Remove(datadir_.Join({"1.0.0.0", "payload.bin"})).has_value());
  // Without a count on the rule, the retry meets the same answer as the first attempt.
  StartServer({{.path = blob_, .action = Fault::Status, .body = "gone", .status = 410}});
  auto repaired = client_->RepairApplication({}, found.missing, datadir_.Join("1.0.0.0"));
  ASSERT_FALSE(repaired.has_value());
  EXPECT_EQ(repaired.error().Message(), "gone");
  auto requests = server_->Requests();
  ASSERT_TRUE(requests.has_value());
  EXPECT_EQ(requests->size(), 4u);  // two passes, each with one retry
}

TEST_F(FaultsTest, BootstrapperDownloadedOrDeletedOnWrongHash) {
  PublishSetup("setup program");
  const auto folder = localpath::LPath::FromRaw("C:/Temp/boot");

  StartServer();
  auto metadata = client_->GetBootstrapperMetadata(Channel());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().Message();
  auto path = client_->DownloadBootstrapper(*metadata, folder);
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(path->Raw(), "C:/Temp/boot/Setup.exe");
  EXPECT_EQ(machine_.ReadFile("C:\\Temp\\boot\\Setup.exe"), "setup program");

  // The published hash does not match what the server sends.
  ASSERT_TRUE(files::Remove(*path).has_value());
  // The good copy had to be removed first: KeepExisting would accept it and no request would reach
  // the faulty server. The rule uses a prefix because the setup file's hash isn't at hand here.
  StartServer({{.prefix = "/download/data/", .action = Fault::WrongBytes}});
  auto wrong = client_->DownloadBootstrapper(*metadata, folder);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Is(kErrWrongChecksum)) << wrong.error().Message();
  EXPECT_FALSE(fsutil::PathExists(*path));

  // A file list that is present but empty is refused before the folder is opened.
  tavrilon::core::BootstrapperRepr empty = *metadata;
  empty.files->clear();
  EXPECT_FALSE(client_->DownloadBootstrapper(empty, folder).has_value());
}

}  // namespace
}  // namespace client
