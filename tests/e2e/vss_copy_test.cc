// CopyFile through the running ZarvoVSS: locked files, callers who may not
// copy, errors a client can tell apart, and copies at once.
#include <gtest/gtest.h>

#include <grpcpp/support/status.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/vss_machine.h"
#include "pkg/rpcerror/rpcerror.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "simcontrol/vss.h"

namespace e2e {
namespace {

namespace proc = platform::process;
namespace sec = platform::security;

// Text of `size` bytes that differs from position to position.
std::string Content(std::size_t size, char seed) {
  // The text starts as zero bytes and each byte is then overwritten, so size 0 gives an empty
  // string.
  std::string text(size, '\0');
  // Offsets run from 0 to 60 above the seed: i = 1 gives 31, i = 2 gives 62 % 61 = 1, i = 7 gives
  // 218 % 61 = 35. The i / 7 term stretches the repeat from 61 to 427 bytes, so a block of 4096
  // bytes copied to the wrong place lands out of phase and the comparison fails.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 31 + i / 7) % 61);
  return text;
}

// Fixture whose tests call a service that is already up. The helpers set access lists, run the
// client as a chosen account and read back what landed on the simulated disk.
class VssCopyTest : public VssMachineTest {
 protected:
  void SetUp() override {
    started_ = StartOnConsole({"stdoutlog"});
    // Clients find the service through its discovery record, so no call may be made before the
    // record names this process. A fatal failure here keeps the test body from running.
    auto record = WaitForRecord(started_.pid);
    ASSERT_TRUE(record);
  }

  // Gives path exactly the access list in sddl. The assertions leave only this helper when they
  // fail: the calling test is marked failed but carries on.
  void Protect(std::string_view path, const std::string& sddl) {
    // The switch to elevated alice is not undone, so the test's own file calls after Protect run
    // under that identity until something changes it.
    machine_.RunAs(alice_, true);
    auto security = sec::ConvertStringSecurityDescriptor(sddl);
    ASSERT_TRUE(security) << security.error().Message();
    // The protected flag cuts off entries inherited from the parent folder. Without it a grant
    // from above could let in an account the test means to keep out.
    ASSERT_TRUE(sec::SetNamedSecurityInfo(path, sec::kDaclSecurityInformation | sec::kProtectedDaclSecurityInformation,
                                          *security));
  }

  // The file's content, or "(none)" when it does not exist.
  std::string ContentOrNone(std::string_view path) const {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as missing and
    // gives "(none)".
    return std::filesystem::exists(machine_.Host(path), ec) ? machine_.ReadFile(path) : "(none)";
  }

  // Returns the client's outcome as text, "ok" or the error message, so tests compare strings.
  // Elevation is left at CallAs's default; tests that need an elevated caller use CallAs directly.
  std::string CopyAs(std::string_view sid, std::string_view source, std::string_view destination) {
    return CallAs(sid, {"copy", std::string(source), std::string(destination)});
  }

  // Four copies of different files, called at once from four clients.
  void CopyFourAtOnce() {
    // Each call has its own source, destination and seed ('A' to 'D'), so a call that got another
    // call's data would show as wrong content.
    constexpr int kCalls = 4;
    auto in = [](int i) { return fmt::format("C:\\Data\\in{}.bin", i); };
    auto out = [](int i) { return fmt::format("C:\\Data\\out{}.bin", i); };
    auto content = [](int i) { return Content(256 * 1024, static_cast<char>('A' + i)); };
    for (int i = 0; i < kCalls; ++i) machine_.WriteFile(in(i), content(i));
    std::vector<Call> calls;
    // All four clients are started before the first Finish; finishing each one inside this loop
    // would run the copies one after another.
    for (int i = 0; i < kCalls; ++i) calls.push_back(StartCall(alice_, {"copy", in(i), out(i)}));
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(Finish(calls[i]), "ok") << i;
      // Comparing inside EXPECT_TRUE keeps a failure from printing 256 KiB of text twice. A
      // missing output compares as "(none)" and fails like wrong content.
      EXPECT_TRUE(ContentOrNone(out(i)) == content(i)) << i;
    }
  }

  proc::ProcessInformation started_;
};

TEST_F(VssCopyTest, FileHeldLockedByAnotherProgramIsCopiedOutOfTheSnapshot) {
  constexpr const char* kSource = "C:\\Users\\alice\\Documents\\Outlook\\mail.pst";
  constexpr const char* kDestination = "C:\\Users\\alice\\Desktop\\mail-copy.pst";
  // 3 MiB plus 17 bytes is 3145745, so a copy that works in power-of-two blocks ends on a short
  // one and a lost tail is noticed.
  const std::string content = Content(3 * 1024 * 1024 + 17, 'a');
  machine_.WriteFile(kSource, content);
  // The result is kept in a variable that lives to the end of the test, so the exclusive hold
  // spans the copy below.
  auto held = platform::fs::HoldExclusive(kSource);
  ASSERT_TRUE(held) << held.error().Message();
  // Control step: an ordinary open has to fail with a sharing violation, or the copy below would
  // prove nothing about locked files. An error without a code reads as 0 and fails the comparison
  // too.
  auto plain = platform::fs::OpenFile(kSource, platform::fs::kRead);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Code().value_or(0), platform::kErrorSharingViolation) << "a plain copy cannot read it";

  ASSERT_EQ(CopyAs(alice_, kSource, kDestination), "ok");
  EXPECT_TRUE(machine_.ReadFile(kDestination) == content) << "the destination holds the locked file's bytes";
}

TEST_F(VssCopyTest, CallsAtOnceEachGetTheirOwnCopy) {
  // A first call starts the stopped "VSS" service; the calls at once then
  // each take their own snapshot.
  machine_.WriteFile("C:\\Data\\first.bin", "first");
  ASSERT_EQ(CopyAs(alice_, "C:\\Data\\first.bin", "C:\\Data\\first-copy.bin"), "ok");
  CopyFourAtOnce();
}

// Calls that arrive together while "VSS" is stopped each ask the service
// manager to start it; a start that finds it already started is no failure.
TEST_F(VssCopyTest, FirstCallsAtOnceWhileVssIsStoppedAllSucceed) { CopyFourAtOnce(); }

TEST_F(VssCopyTest, CallerWhoseAccountMayNotReadOrWriteGetsNothingCopied) {
  machine_.WriteFile("C:\\Users\\alice\\private.txt", "alice's");
  machine_.WriteFile("C:\\Shared\\public.txt", "everyone's");
  machine_.WriteFile("C:\\Users\\alice\\Inbox\\keep.txt", "x");
  machine_.WriteFile("C:\\Users\\bob\\Inbox\\keep.txt", "x");
  // In these strings OICI passes an entry on to files and subfolders, FA is full access, FR read
  // access, SY is SYSTEM, BA the administrators and BU the users. Here only alice, SYSTEM and
  // administrators get in, which shuts bob out.
  Protect("C:\\Users\\alice", "D:(A;OICI;FA;;;" + alice_ + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  Protect("C:\\Users\\bob", "D:(A;OICI;FA;;;" + bob_ + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  // Ordinary users may read in this folder but not create files in it; the case where bob replaces
  // his own file depends on that.
  Protect("C:\\Shared", "D:(A;OICI;FR;;;BU)(A;OICI;FA;;;BA)");
  machine_.WriteFile("C:\\Shared\\bobs.txt", "bob's");
  // bob gets full access to this one file while its folder stays read-only for him, which
  // separates the right to write a file from the right to create one beside it.
  Protect("C:\\Shared\\bobs.txt", "D:(A;;FA;;;" + bob_ + ")(A;;FA;;;SY)(A;;FA;;;BA)");

  struct Case {
    const char* name;
    std::string sid;
    const char* source;
    const char* destination;
    bool allowed;
    // Defaults to false, so a row counts as not elevated unless it says otherwise; only the last
    // row sets it.
    bool elevated = false;
  };
  // The last two rows use the same account and paths and differ only in elevation. Without
  // elevation, membership of the administrators does not count as a grant, so the BA entry on
  // bob's folder does not help alice.
  const Case cases[] = {
      {"bob reads alice's file", bob_, "C:\\Users\\alice\\private.txt", "C:\\Users\\bob\\Inbox\\stolen.txt", false},
      {"bob writes into alice's folder", bob_, "C:\\Shared\\public.txt", "C:\\Users\\alice\\Inbox\\planted.txt",
       false},
      {"bob overwrites a file he may not write", bob_, "C:\\Shared\\public.txt", "C:\\Users\\alice\\Inbox\\keep.txt",
       false},
      {"bob copies what he may read to his own folder", bob_, "C:\\Shared\\public.txt",
       "C:\\Users\\bob\\Inbox\\public.txt", true},
      {"bob replaces a file he may write in a folder where he may not create files", bob_,
       "C:\\Shared\\public.txt", "C:\\Shared\\bobs.txt", false},
      {"alice, an administrator but not elevated, is checked like any user", alice_,
       "C:\\Users\\bob\\Inbox\\keep.txt", "C:\\Users\\alice\\Inbox\\bobs.txt", false},
      {"alice, elevated, copies anything", alice_, "C:\\Users\\bob\\Inbox\\keep.txt",
       "C:\\Users\\alice\\Inbox\\bobs.txt", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the call because some refused destinations already exist: keep.txt must still
    // hold "x", while planted.txt must still be "(none)".
    const std::string before = ContentOrNone(c.destination);
    const std::string result = CallAs(c.sid, {"copy", c.source, c.destination}, c.elevated);
    if (c.allowed) {
      EXPECT_EQ(result, "ok");
      EXPECT_EQ(machine_.ReadFile(c.destination), machine_.ReadFile(c.source));
      continue;
    }
    // Code 7 is gRPC's PERMISSION_DENIED. Checking it along with the text keeps an unrelated
    // failure, such as a missing file, from passing as a refusal.
    EXPECT_NE(result.find("code = 7"), std::string::npos) << "PermissionDenied: " << result;
    EXPECT_NE(result.find("access denied"), std::string::npos) << result;
    EXPECT_EQ(ContentOrNone(c.destination), before) << "nothing copied";
  }
}

TEST_F(VssCopyTest, LinksInTheCallersFoldersLeadNowhereTheAccountMayNotGo) {
  machine_.WriteFile("C:\\Secret\\secret.txt", "secret");
  machine_.WriteFile("C:\\Shared\\public.txt", "everyone's");
  machine_.WriteFile("C:\\Users\\bob\\Inbox\\keep.txt", "x");
  // Only SYSTEM and administrators may enter, so bob can reach this folder only if the service
  // acts with its own rights instead of his.
  Protect("C:\\Secret", "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  Protect("C:\\Shared", "D:(A;OICI;FR;;;BU)(A;OICI;FA;;;BA)");
  Protect("C:\\Users\\bob", "D:(A;OICI;FA;;;" + bob_ + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  // bob's own folder, with a junction to the protected folder and a link to
  // the protected file.
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Users\\bob\\Inbox\\door", "C:\\Secret"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\Users\\bob\\Inbox\\secret.lnk", "C:\\Secret\\secret.txt"));

  struct Case {
    const char* name;
    const char* source;
    const char* destination;
  };
  // Each path is spelled inside bob's own folder, where he has full access, but resolves into
  // C:\Secret. A check of the spelled path alone would let all four through.
  const Case cases[] = {
      {"read through a junction", "C:\\Users\\bob\\Inbox\\door\\secret.txt", "C:\\Users\\bob\\Inbox\\got.txt"},
      {"read through a link", "C:\\Users\\bob\\Inbox\\secret.lnk", "C:\\Users\\bob\\Inbox\\got.txt"},
      {"write through a junction", "C:\\Shared\\public.txt", "C:\\Users\\bob\\Inbox\\door\\planted.txt"},
      {"write over a link", "C:\\Shared\\public.txt", "C:\\Users\\bob\\Inbox\\secret.lnk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = CopyAs(bob_, c.source, c.destination);
    // Any error will do here, since the cases may be stopped at different points; what counts is
    // the state of the disk checked next.
    EXPECT_NE(result, "ok");
    EXPECT_EQ(ContentOrNone("C:\\Users\\bob\\Inbox\\got.txt"), "(none)");
    EXPECT_EQ(ContentOrNone("C:\\Secret\\planted.txt"), "(none)");
    // Guards the "write over a link" case: a copy that followed the link would have put
    // "everyone's" into the protected file.
    EXPECT_EQ(ContentOrNone("C:\\Secret\\secret.txt"), "secret");
  }
}

// The caller's rights are checked on the paths before the snapshot; a caller
// who swaps its own folder for a junction once the snapshot is under way gets
// nothing written where its account may not write.
TEST_F(VssCopyTest, FolderSwappedForAJunctionDuringTheCopyIsNotFollowed) {
  constexpr const char* kHeldStep = "GetSnapshotProperties";
  machine_.WriteFile("C:\\Shared\\public.txt", "everyone's");
  machine_.WriteFile("C:\\Secret\\secret.txt", "secret");
  // bob's folder has to be a real one when the call starts, so that the first check of his rights
  // passes and the copy gets as far as the snapshot.
  std::filesystem::create_directories(machine_.Host("C:\\Users\\bob\\Inbox\\drop"));
  Protect("C:\\Secret", "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  Protect("C:\\Shared", "D:(A;OICI;FR;;;BU)(A;OICI;FA;;;BA)");
  Protect("C:\\Users\\bob", "D:(A;OICI;FA;;;" + bob_ + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");

  // The copy is held once its snapshot exists, before the snapshot's
  // properties give the path to copy from.
  ASSERT_TRUE(platform::vss::control::HoldCalls(machine_.Root(), kHeldStep));
  auto call = StartCall(bob_, {"copy", "C:\\Shared\\public.txt", "C:\\Users\\bob\\Inbox\\drop\\planted.txt"});
  const bool held = platform::vss::control::WaitForHeldCall(machine_.Root(), kHeldStep, std::chrono::seconds(60));
  // Not a fatal check, so that a timeout after 60 seconds still leads on to the release and to
  // Finish for the client.
  EXPECT_TRUE(held) << "the copy never reached the snapshot";
  // Moving the folder away frees its name for the junction. From here on the destination that was
  // checked as bob's own folder resolves to C:\Secret.
  std::filesystem::rename(machine_.Host("C:\\Users\\bob\\Inbox\\drop"),
                          machine_.Host("C:\\Users\\bob\\Inbox\\drop-old"));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Users\\bob\\Inbox\\drop", "C:\\Secret"));
  ASSERT_TRUE(platform::vss::control::ReleaseCalls(machine_.Root(), kHeldStep));
  const std::string result = Finish(call);
  EXPECT_NE(result.find("access denied"), std::string::npos) << result;
  EXPECT_EQ(ContentOrNone("C:\\Secret\\planted.txt"), "(none)") << "SYSTEM wrote where bob may not";
  std::vector<std::string> names;
  // Lists the whole folder because a copy may write under a temporary name first; looking for
  // planted.txt alone would miss such a leftover.
  for (const auto& entry : std::filesystem::directory_iterator(machine_.Host("C:\\Secret"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"secret.txt"}) << "no temporary file behind the junction";
}

TEST_F(VssCopyTest, PlainTextErrorsReachTheClientAsTheirTextWithoutARecord) {
  machine_.WriteFile("C:\\Data\\in.bin", "x");
  struct Case {
    const char* name;
    const char* source;
    const char* text;
    // Runs just before the row's call. The row that deletes the temporary folder stands last
    // because nothing puts the folder back, and a row after it would meet the same failure.
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"missing source", "C:\\Data\\missing.bin", "missing.bin", [] {}},
      {"temporary folder gone", "C:\\Data\\in.bin", "could not detect freespace on drive hosting TEMP. aborting",
       [this] { std::filesystem::remove_all(machine_.Host("C:\\Windows\\SystemTemp")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string result = CopyAs(alice_, c.source, "C:\\Data\\out.bin");
    // Code 2 is gRPC's UNKNOWN. The prefix is cut off so that the message can be put into a Status
    // again, as Decode expects one, and be shown to hold no record.
    constexpr std::string_view kPrefix = "rpc error: code = 2 desc = ";
    ASSERT_TRUE(result.starts_with(kPrefix)) << result;
    const std::string message = result.substr(kPrefix.size());
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_FALSE(rpcerror::Decode(grpc::Status(grpc::StatusCode::UNKNOWN, message)))
        << "a plain text is not a zerror record";
    EXPECT_EQ(ContentOrNone("C:\\Data\\out.bin"), "(none)");
  }
}

// Only full paths of a drive are served; anything else is refused, naming the
// argument and why, before the path is looked at.
TEST_F(VssCopyTest, PathsThatAreNotFullPathsOfADriveAreRefusedNamingTheArgument) {
  machine_.WriteFile("C:\\Data\\in.bin", "x");
  // A file in the service's working folder, which a relative source would name.
  machine_.WriteFile("C:\\Windows\\system32\\readme.txt", "the service's");
  struct Case {
    const char* source;
    const char* destination;
    std::string text;
  };
  const std::string not_full = " is not a full path such as C:\\folder\\file: ";
  const Case cases[] = {
      {"readme.txt", "C:\\Data\\out.bin", "source path \"readme.txt\"" + not_full + "it is relative"},
      {"C:\\Data\\in.bin", "out.bin", "destination path \"out.bin\"" + not_full + "it is relative"},
      {"C:Data\\in.bin", "C:\\Data\\out.bin",
       "source path \"C:Data\\in.bin\"" + not_full + "it is relative to the current folder of drive C:"},
      {"\\Data\\in.bin", "C:\\Data\\out.bin",
       "source path \"\\Data\\in.bin\"" + not_full + "it is relative to the current drive"},
      {"\\\\?\\C:\\Data\\in.bin", "C:\\Data\\out.bin",
       "source path \"\\\\?\\C:\\Data\\in.bin\"" + not_full + "device paths are not served"},
      {"", "C:\\Data\\out.bin", "source path is empty: a full path such as C:\\folder\\file is needed"},
      {"C:\\Data\\in.bin", "", "destination path is empty: a full path such as C:\\folder\\file is needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " => " + c.destination);
    // The caller is elevated, so missing rights cannot be the cause of a refusal. Code 3 is
    // INVALID_ARGUMENT, and the full text is compared because it must name the right argument and
    // reason.
    EXPECT_EQ(CallAs(alice_, {"copy", c.source, c.destination}, true), "rpc error: code = 3 desc = " + c.text);
  }
  EXPECT_EQ(ContentOrNone("C:\\Data\\out.bin"), "(none)");
  // If the relative "out.bin" were accepted, it would land in the service's working folder, so
  // that place is checked as well.
  EXPECT_EQ(ContentOrNone("C:\\Windows\\system32\\out.bin"), "(none)") << "a relative destination";
}

// A client's status metadata holds a few KiB: paths longer than Windows
// allows are refused with a short text, and other errors quote long paths cut.
TEST_F(VssCopyTest, LongPathsFailWithTextsTheClientCanReceive) {
  machine_.WriteFile("C:\\Data\\in.bin", "x");
  // Appends folder names of 200 characters, each short enough for Windows, until the path has at
  // least size characters. From 15 characters in steps of 201, deep(40000) gives 40014 and
  // deep(30000) gives 30165, on either side of the Windows limit of 32767.
  auto deep = [](std::size_t size) {
    std::string path = "C:\\Data\\missing";
    while (path.size() < size) path += "\\" + std::string(200, 'd');
    return path;
  };
  const std::string over = deep(40000);
  const std::string within = deep(30000);
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"source longer than Windows allows", over, "C:\\Data\\out.bin",
       "rpc error: code = 3 desc = source path is longer than Windows allows ("},
      {"destination longer than Windows allows", "C:\\Data\\in.bin", over,
       "rpc error: code = 3 desc = destination path is longer than Windows allows ("},
      {"long source that does not exist", within, "C:\\Data\\out.bin", "rpc error: code = 2 desc = "},
      {"long destination in no folder", "C:\\Data\\in.bin", within, "rpc error: code = 2 desc = "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = CallAs(alice_, {"copy", c.source, c.destination}, true);
    EXPECT_TRUE(result.starts_with(c.want_prefix)) << result.substr(0, 300);
    // The failing paths are about 30000 or 40000 characters long, so a text that quoted one in
    // full would break this bound.
    EXPECT_LT(result.size(), 4000U) << result.substr(0, 300);
    // Only the rows with code 2 are expected to quote the path, and both use the one in within:
    // its first 1000 characters must appear, followed somewhere by the dots that mark the cut.
    if (c.want_prefix.find("code = 2") != std::string::npos) {
      EXPECT_NE(result.find(std::string(within.substr(0, 1000))), std::string::npos) << "quotes the path's start";
      EXPECT_NE(result.find("..."), std::string::npos) << result.substr(0, 300);
    }
  }
  EXPECT_EQ(ContentOrNone("C:\\Data\\out.bin"), "(none)");
}

// The copy replaces the destination with a new file; like an overwrite, the
// replacement keeps the destination's own security record.
TEST_F(VssCopyTest, ReplacedDestinationKeepsItsOwnSecurityRecord) {
  machine_.WriteFile("C:\\Data\\in.bin", "new content");
  machine_.WriteFile("C:\\Data\\kept.bin", "old content");
  // This list differs from what the file would inherit from C:\Data, so a replacement that merely
  // took the folder's entries would be noticed.
  Protect("C:\\Data\\kept.bin", "O:" + alice_ + "D:(A;;FA;;;" + alice_ + ")(A;;FA;;;SY)");
  // Read back after Protect, so the comparison is with the record as stored and not with the text
  // it was made from.
  auto before = sec::GetNamedSecurityInfo("C:\\Data\\kept.bin");
  ASSERT_TRUE(before) << before.error().Message();

  ASSERT_EQ(CopyAs(alice_, "C:\\Data\\in.bin", "C:\\Data\\kept.bin"), "ok");

  EXPECT_EQ(machine_.ReadFile("C:\\Data\\kept.bin"), "new content");
  auto after = sec::GetNamedSecurityInfo("C:\\Data\\kept.bin");
  ASSERT_TRUE(after) << after.error().Message();
  // A newly created file normally takes its owner from its creator and its entries from its
  // folder, so the own list, owner, protection flag and entries are each compared with the old
  // record.
  EXPECT_TRUE(after->HasOwnAccessList()) << "a record of its own";
  EXPECT_EQ(after->owner, before->owner);
  EXPECT_EQ(after->dacl_protected, before->dacl_protected);
  EXPECT_EQ(after->dacl, before->dacl);
}

}  // namespace
}  // namespace e2e
