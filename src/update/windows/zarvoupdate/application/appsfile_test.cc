// apps.txt on a scratch machine: its exact form, de-duplication, tolerant
// reading and what becomes of a file that cannot be read or decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/hostile_json.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/application/internal.h"
#include "whitelabels/current.h"

namespace application {
namespace {

// Derives both folders from the name, so entries that share a SID but not a name also differ in
// their folders. Client and process are not set and stay null, as in a stored entry.
UIApplication Entry(std::string name, std::string sid, bool was_active = false, bool current = false) {
  const std::string appdata = "C:/Users/" + name + "/AppData/Roaming";
  return {.user = std::make_shared<users::WindowsUser>(users::WindowsUser{
              .name = name,
              .domain = "DESKTOP-SIM",
              .sid = sid,
              .appdata = localpath::LPath::FromRaw(appdata),
              .service_discovery = localpath::LPath::FromRaw(appdata + "/Zarvo/ServiceDiscovery")}),
          .was_active = was_active,
          .current = current};
}

// name:SID:WasActive:Current for each entry, to compare lists at a glance.
std::vector<std::string> Summary(const std::vector<UIApplication>& apps) {
  std::vector<std::string> out;
  for (const auto& app : apps) {
    out.push_back(fmt::format("{}:{}:{}:{}:{}", app.user ? app.user->name : "<none>", app.user ? app.user->sid : "",
                              app.was_active, app.current, app.client ? "client" : ""));
  }
  return out;
}

// Gives each test its own scratch machine. Members are initialised in the order they are declared,
// and path_ is computed from wl_, so wl_ has to stay above it.
class AppsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests start as SYSTEM; the one about missing rights switches to bob after it has set up the
    // file.
    machine_.RunAs(platform::machine::kSystemSid, false);
    // Made up front because several tests put a file or a link at apps.txt before any save has
    // run.
    ASSERT_TRUE(files::MkdirAll(wl_.ProgramDataPath()));
  }

  // The marker keeps a missing file apart from an empty one, which FileText gives as an empty
  // string.
  [[nodiscard]] std::string FileText() const { return files::ReadFile(path_).value_or("<missing>"); }
  // The names in apps.txt's folder.
  [[nodiscard]] std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : files::ReadDir(wl_.ProgramDataPath()).value_or(std::vector<platform::fs::FileInfo>{})) {
      names.push_back(entry.name);
    }
    return names;
  }
  void WriteText(std::string_view text) const { ASSERT_TRUE(files::WriteFile(path_, text)); }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  const whitelabels::Whitelabel& wl_ = whitelabels::CurrentConfig();
  const localpath::LPath path_ = GetAppsToStartFile(wl_);
};

TEST_F(AppsFileTest, TheFileLiesInTheBrandsProgramDataFolder) {
  EXPECT_EQ(path_.String(), fmt::format("C:\\ProgramData\\{}\\apps.txt", wl_.DataFolderName()));
}

TEST_F(AppsFileTest, SavedEntriesAreWrittenInTheExactFormAndReadBack) {
  // The name holds all three characters that are written as escapes, and through Entry they reach
  // both folders as well.
  auto odd = Entry("<b&b>", "S-1-5-21-7-7-7-1002", /*was_active=*/true);
  odd.user->domain = "ÆØÅ\u2028";
  const std::vector<UIApplication> apps{Entry("alice", "S-1-5-21-7-7-7-1001", false, true), odd};
  ASSERT_TRUE(SaveAll(wl_, apps));

  EXPECT_EQ(FileText(),
            R"([{"User":{"Name":"alice","Domain":"DESKTOP-SIM","SID":"S-1-5-21-7-7-7-1001",)"
            R"("Appdata":"C:/Users/alice/AppData/Roaming",)"
            R"("ServiceDiscovery":"C:/Users/alice/AppData/Roaming/Zarvo/ServiceDiscovery"},)"
            R"("Client":null,"WasActive":false,"Current":true},)"
            R"({"User":{"Name":"\u003cb\u0026b\u003e","Domain":"ÆØÅ\u2028","SID":"S-1-5-21-7-7-7-1002",)"
            R"("Appdata":"C:/Users/\u003cb\u0026b\u003e/AppData/Roaming",)"
            R"("ServiceDiscovery":"C:/Users/\u003cb\u0026b\u003e/AppData/Roaming/Zarvo/ServiceDiscovery"},)"
            R"("Client":null,"WasActive":true,"Current":false}])"
            "\n");

  auto loaded = Load(wl_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  ASSERT_EQ(loaded->size(), 2u);
  // Compares the users themselves, not the pointers, since loading builds new objects.
  EXPECT_EQ(*(*loaded)[0].user, *apps[0].user);
  EXPECT_EQ(*(*loaded)[1].user, *apps[1].user);
  EXPECT_EQ(Summary(*loaded), Summary(apps));

  const auto before = FileText();
  // Saving no new entries still loads, encodes and replaces the file, so equal text shows that a
  // round trip changes no byte.
  ASSERT_TRUE(SaveAll(wl_, {}));
  EXPECT_EQ(FileText(), before);
  ASSERT_TRUE(files::Remove(path_));
  // With no file to load, the list starts empty and is written all the same: an empty array, not a
  // missing file.
  ASSERT_TRUE(SaveAll(wl_, {}));
  EXPECT_EQ(FileText(), "[]\n");
}

TEST_F(AppsFileTest, OneEntryPerSidTheLastOneAtItsOwnPosition) {
  // Of these five entries the third has no user and is dropped, and the first gives way to the
  // fifth, which has the same SID. That leaves bob, carol and alice2, with alice2 at the end
  // because the surviving entry keeps its own place.
  ASSERT_TRUE(SaveAll(wl_, std::vector<UIApplication>{Entry("alice", "S-1-5-21-1"), Entry("bob", "S-1-5-21-2"),
                                                      UIApplication{.was_active = true}, Entry("carol", "S-1-5-21-3"),
                                                      Entry("alice2", "S-1-5-21-1", true)}));
  EXPECT_EQ(Summary(Load(wl_).value()), (std::vector<std::string>{"bob:S-1-5-21-2:false:false:",
                                                                  "carol:S-1-5-21-3:false:false:",
                                                                  "alice2:S-1-5-21-1:true:false:"}));

  // A later save for a SID replaces the earlier entry; SIDs compare exactly.
  ASSERT_TRUE(Save(wl_, Entry("bob2", "S-1-5-21-2", false, true)));
  ASSERT_TRUE(Save(wl_, Entry("upper", "s-1-5-21-3")));
  // Save appends before it removes duplicates, so bob2 stands behind alice2 and not where bob was.
  // The lower-case SID matches no stored one, so upper joins carol instead of replacing her.
  EXPECT_EQ(Summary(Load(wl_).value()),
            (std::vector<std::string>{"carol:S-1-5-21-3:false:false:", "alice2:S-1-5-21-1:true:false:",
                                      "bob2:S-1-5-21-2:false:true:", "upper:s-1-5-21-3:false:false:"}));
}

TEST_F(AppsFileTest, ReadingIsTolerantOfWhatOthersMayWrite) {
  struct Case {
    std::string name, text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"unknown keys, a client, backslashes, blanks and text after the value",
       " [ {\"Extra\": [1], \"User\": {\"Name\": \"a\", \"SID\": \"S-1-1\", \"Appdata\": \"C:\\\\U\\\\a\", "
       "\"Other\": 2}, \"Client\": {\"x\": 1}, \"Current\": true} ]\n{garbage",
       {"a:S-1-1:false:true:"}},
      {"missing keys and nulls leave fields empty", R"([{"User":{"SID":"S-1"},"WasActive":null}])", {":S-1:false:false:"}},
      {"absent entries and entries without a user are dropped",
       R"([null,{"WasActive":true},{"User":null},{"User":{"SID":"S-2"},"WasActive":true}])",
       {":S-2:true:false:"}},
      {"duplicates keep the last", R"([{"User":{"SID":"S-1","Name":"x"}},{"User":{"SID":"S-1","Name":"y"}}])",
       {"y:S-1:false:false:"}},
      {"null is an empty list", "null", {}},
      {"an empty array", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(c.text);
    auto loaded = Load(wl_);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    // Load also succeeds for text it cannot decode and then gives an empty list, so the entries,
    // not the success above, show that a text was understood.
    EXPECT_EQ(Summary(*loaded), c.expected);
  }
  // The JSON text C:\\U\\a stands for a path with single backslashes; both folders must come back
  // with forward slashes.
  WriteText(R"([{"User":{"Name":"a","SID":"S-1","Appdata":"C:\\U\\a","ServiceDiscovery":"C:\\U\\a\\SD"}}])");
  // Copies the user out, because the list Load returns is a temporary that is gone after this
  // statement.
  auto user = *Load(wl_).value().at(0).user;
  EXPECT_EQ(user.appdata.Raw(), "C:/U/a");
  EXPECT_EQ(user.service_discovery.Raw(), "C:/U/a/SD");
}

TEST_F(AppsFileTest, AFileThatCannotBeDecodedIsMovedAsideAndReadAsEmpty) {
  const auto aside = path_.AppendExtension("bad");
  // The texts fail at different depths: no value at all, a list cut short, an object where the
  // list belongs, a wrong type for a flag, for a SID and for an element, and a string as the whole
  // document.
  const std::vector<std::string> bad{
      "", "[{", "{\"User\":{}}", "[{\"WasActive\":\"yes\"}]", "[{\"User\":{\"SID\":7}}]", "[1]", "\"text\"",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    WriteText(text);
    // A new capture in each round, so the single line expected below belongs to this text alone.
    logger::Capture log;
    auto loaded = Load(wl_);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_TRUE(loaded->empty());
    EXPECT_FALSE(fsutil::PathExists(path_));
    EXPECT_EQ(files::ReadFile(aside).value_or("<missing>"), text);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Lines()[0].starts_with(fmt::format("Warning: could not decode {}, moved it to {}: ", path_, aside)))
        << log.Lines()[0];

    // A list taken the same way: nothing to start, and nothing left to discard.
    WriteText(text);
    // Take has already renamed the list to its private name when decoding fails. It then moves
    // that name over the apps.txt.bad left by the Load above, so the bad file is the only one in
    // the folder afterwards.
    auto taken = Take(wl_);
    ASSERT_TRUE(taken) << taken.error().Message();
    EXPECT_TRUE(taken->apps.empty());
    EXPECT_TRUE(taken->name.empty());
    EXPECT_EQ(files::ReadFile(aside).value_or("<missing>"), text);
    EXPECT_EQ(Names(), std::vector<std::string>{"apps.txt.bad"});
    // Removed so that the copy found in the next round can only come from that round's own Load.
    ASSERT_TRUE(files::Remove(aside));
  }

  // The next save starts a new list instead of failing on the bad file.
  WriteText("[{\"WasActive\":\"yes\"}]");
  // The load inside Save moves the bad text aside first, which frees the name apps.txt for the new
  // list; the old text is still there under the other name.
  ASSERT_TRUE(Save(wl_, Entry("alice", "S-1-5-21-1", true)));
  EXPECT_EQ(Summary(Load(wl_).value()), std::vector<std::string>{"alice:S-1-5-21-1:true:false:"});
  EXPECT_EQ(files::ReadFile(aside).value_or(""), "[{\"WasActive\":\"yes\"}]");
}

TEST_F(AppsFileTest, AHostileFileIsADecodingErrorNotACrash) {
  const auto aside = path_.AppendExtension("bad");
  // The callback puts a value under Extra, a key the decoder otherwise skips, inside an element
  // that would be dropped for having no user. A refusal therefore comes from the value and not
  // from the entry around it.
  for (const auto& c : testing_support::HostileDocuments(
           [](std::string_view value) { return R"([{"User":null,"Extra":)" + std::string(value) + "}]"; })) {
    SCOPED_TRACE(c.name);
    WriteText(c.text);
    logger::Capture log;
    auto loaded = Load(wl_);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_TRUE(loaded->empty());
    EXPECT_EQ(files::ReadFile(aside).value_or("<missing>"), c.text);
    ASSERT_EQ(log.Lines().size(), 1u);
    // The log line must carry the error named by the case, so a text refused for some other reason
    // fails here.
    EXPECT_NE(log.Lines()[0].find(c.error), std::string::npos) << log.Lines()[0];
  }
}

TEST_F(AppsFileTest, AMissingFileIsNotExistForLoadAndEmptyForSave) {
  // Load passes the open error on, while SaveAll recognises it as not-exist and goes on with an
  // empty list.
  auto loaded = Load(wl_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(platform::IsNotExist(loaded.error())) << loaded.error().Message();

  ASSERT_TRUE(Save(wl_, Entry("alice", "S-1-5-21-1")));
  EXPECT_EQ(Summary(Load(wl_).value()), std::vector<std::string>{"alice:S-1-5-21-1:false:false:"});
}

TEST_F(AppsFileTest, AFileThatCannotBeReadFailsTheSaveAndStaysAsItIs) {
  const std::string before = "[{\"User\":{\"SID\":\"S-1\"}}]\n";
  WriteText(before);
  {
    // The exclusive hold makes the read inside Save fail. Save has to stop there: if it took the
    // failed read for an empty list, it would replace the stored S-1 entry with alice alone.
    auto held = platform::fs::HoldExclusive(path_.ToFilesystemPath());
    ASSERT_TRUE(held) << held.error().Message();
    auto saved = Save(wl_, Entry("alice", "S-1-5-21-1"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Code(), platform::kErrorSharingViolation) << saved.error().Message();
  }
  // Read only after the block has ended, since the hold would keep this read out as well.
  EXPECT_EQ(FileText(), before);
  // A list that could not be read has not been found undecodable, so it must not be moved aside.
  EXPECT_FALSE(fsutil::PathExists(path_.AppendExtension("bad")));
}

TEST_F(AppsFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  WriteText("[]\n");
  {
    // Held while the new list is written: it cannot be replaced.
    auto held = platform::fs::HoldExclusive(path_.ToFilesystemPath());
    ASSERT_TRUE(held) << held.error().Message();
    // Calls WriteToFile directly, because Save would already fail while loading the held file and
    // never reach the rename under test.
    EXPECT_FALSE(WriteToFile(wl_, {Entry("alice", "S-1-5-21-1")}));
  }
  EXPECT_EQ(FileText(), "[]\n");

  ASSERT_TRUE(Save(wl_, Entry("alice", "S-1-5-21-1")));
  // Each write picks a new random name, so a temporary file left by the failed attempt would not
  // be reused by this save and would show up here as a second name.
  EXPECT_EQ(Names(), std::vector<std::string>{"apps.txt"});
}

// Others can write to apps.txt's folder: a link planted at a name the save
// could pick (the old per-process name) is never written through.
TEST_F(AppsFileTest, ALinkPlantedBesideTheFileIsNotWrittenThrough) {
  machine_.WriteFile("C:\\Victim\\secret.txt", "victim's");
  const auto planted = path_.AppendExtension(fmt::format("{}.tmp", platform::process::GetCurrentProcessId()));
  // The link has a name of the same shape as a temporary file but without the random part.
  // WriteToFile also creates its file exclusively, so a name that exists already is passed over
  // and not opened.
  ASSERT_TRUE(platform::fs::CreateSymbolicLink(planted.ToFilesystemPath(), "C:\\Victim\\secret.txt"));

  auto saved = Save(wl_, Entry("alice", "S-1-5-21-1"));
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\Victim\\secret.txt"), "victim's");
  // Had the save written through the link and renamed it into place, apps.txt would itself be a
  // link now.
  EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(path_.String())));
  auto loaded = Load(wl_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(Summary(*loaded), std::vector<std::string>{"alice:S-1-5-21-1:false:false:"});
}

// The run that starts the pending applications takes the list away before it
// reads it: an entry another run saves meanwhile (a user's -start in another
// session) is left in a new apps.txt for the next run, never deleted with
// the list taken.
TEST_F(AppsFileTest, AnEntrySavedWhileTheListIsTakenIsLeftForTheNextTake) {
  ASSERT_TRUE(Save(wl_, Entry("bob", "S-1-5-21-2")));
  auto taken = Take(wl_);
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_EQ(Summary(taken->apps), std::vector<std::string>{"bob:S-1-5-21-2:false:false:"});
  EXPECT_FALSE(taken->left);
  EXPECT_TRUE(taken->name.starts_with("apps.txt.")) << taken->name;
  EXPECT_TRUE(taken->name.ends_with(".taken")) << taken->name;
  // The rename moved the only file, so the name apps.txt is free for another run while this list
  // is being worked through.
  EXPECT_EQ(Names(), std::vector<std::string>{taken->name});

  // Plays the other run: it finds no apps.txt and starts a list holding alice alone, without
  // bringing bob back.
  ASSERT_TRUE(Save(wl_, Entry("alice", "S-1-5-21-1", true)));
  // Deletes by the name kept in taken, which is why the new apps.txt survives.
  ASSERT_TRUE(Discard(wl_, *taken));
  EXPECT_EQ(Names(), std::vector<std::string>{"apps.txt"});
  EXPECT_TRUE(Discard(wl_, *taken)) << "a file gone already";

  auto next = Take(wl_);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(Summary(next->apps), std::vector<std::string>{"alice:S-1-5-21-1:true:false:"});
  ASSERT_TRUE(Discard(wl_, *next));
  // Both lists are gone by now, so the rename finds nothing to move and its not-exist error is
  // returned.
  auto none = Take(wl_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::IsNotExist(none.error())) << none.error().Message();
}

// A list the running account may not take away (SYSTEM's, which users only
// read) is read where it lies and left for a run that may.
TEST_F(AppsFileTest, AListThisAccountMayNotTakeAwayIsReadWhereItLiesAndLeft) {
  ASSERT_TRUE(Save(wl_, Entry("bob", "S-1-5-21-2")));
  // Has to come after the save: a save puts a new file in the place of apps.txt, and these
  // permissions are set on the file itself.
  ASSERT_TRUE(platform::security::SetFileSecurity(machine_.Root(), path_.String(),
                                                  "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)"));
  const std::string before = FileText();
  auto info = platform::machine::Load(machine_.Root());
  ASSERT_TRUE(info);
  // The SID comes from the machine's own account list; the one in the saved entry is only text and
  // gives bob no rights.
  machine_.RunAs(info->FindAccountByName("bob")->sid, false);

  auto taken = Take(wl_);
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_EQ(Summary(taken->apps), std::vector<std::string>{"bob:S-1-5-21-2:false:false:"});
  // The refused rename is kept in left next to a list that was still read, so the caller can start
  // the applications and yet know that the file remains.
  ASSERT_TRUE(taken->left);
  EXPECT_EQ(taken->left->Code(), platform::kErrorAccessDenied) << taken->left->Message();
  // With no taken name to delete, Discard returns the stored error without opening the folder.
  auto discarded = Discard(wl_, *taken);
  ASSERT_FALSE(discarded);
  EXPECT_EQ(discarded.error().Code(), platform::kErrorAccessDenied);
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(Names(), std::vector<std::string>{"apps.txt"});
}

// Others can put anything where apps.txt lies. A link there (to a file the
// reader should not show, or a junction to a folder) is never read: Load
// refuses it, Take removes it as a link, Save replaces it; what it leads to
// stays as it was. A folder taken is removed unread.
TEST_F(AppsFileTest, ALinkOrFolderAsTheFileIsNeverRead) {
  const std::string secret = "C:\\Victim\\secret.txt";
  // A well-formed list on purpose: if a link were followed, Load would succeed and show the victim
  // entry instead of failing.
  const std::string secret_text = "[{\"User\":{\"SID\":\"S-1-5-21-9\",\"Name\":\"victim\"}}]\n";
  machine_.WriteFile(secret, secret_text);
  struct Case {
    std::string name;
    // A function and not a finished link, because each case is planted twice: Take removes the
    // first one, and Save needs another.
    std::function<errors::Status()> plant;
    bool link;
  };
  const std::vector<Case> cases{
      {"a symbolic link to a file", [&] { return platform::fs::CreateSymbolicLink(path_.ToFilesystemPath(), secret); },
       true},
      {"a junction to a folder", [&] { return platform::fs::CreateJunction(path_.ToFilesystemPath(), "C:\\Victim"); },
       true},
      {"a folder", [&] { return platform::fs::Mkdir(path_.ToFilesystemPath()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.plant());
    auto loaded = Load(wl_);
    ASSERT_FALSE(loaded);
    if (c.link) {
      // Only a link has this code; for a folder it is enough that the open fails.
      EXPECT_EQ(loaded.error().Code(), platform::fs::kErrorReparsePointEncountered) << loaded.error().Message();
    }

    auto taken = Take(wl_);
    ASSERT_FALSE(taken);
    // A not-exist error would tell the caller that there was no list; what must come back is the
    // error of opening the thing that was taken.
    EXPECT_FALSE(platform::IsNotExist(taken.error())) << taken.error().Message();
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "what was taken is gone";

    ASSERT_TRUE(c.plant());
    auto saved = Save(wl_, Entry("alice", "S-1-5-21-1"));
    if (c.link) {
      ASSERT_TRUE(saved) << saved.error().Message();
      EXPECT_EQ(Summary(Load(wl_).value()), std::vector<std::string>{"alice:S-1-5-21-1:false:false:"});
    } else {
      // SaveAll starts anew only for a link or a missing file. The error of opening a folder is
      // returned before anything is written.
      EXPECT_FALSE(saved) << "a folder is not replaced";
    }
    EXPECT_EQ(machine_.ReadFile(secret), secret_text);
    // Had the removal walked through the junction instead of deleting the junction itself, the
    // file in the target folder would be gone.
    EXPECT_EQ(std::filesystem::directory_iterator(machine_.Host("C:\\Victim"))->path().filename(), "secret.txt");
    std::error_code ec;
    // Clears the saved file or the planted folder, so that the next case finds the name free.
    std::filesystem::remove_all(machine_.Host(path_.String()), ec);
  }
}

}  // namespace
}  // namespace application
