// SQLite databases opened by their Windows path: the file the path names on
// the machine, and what the mapping refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "machine/sim_test_util.h"
#include "platform/fs.h"
#include "platform/sqlite.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace platform::sqlite {
namespace {

namespace stdfs = std::filesystem;
using sim::testutil::CodeOf;
using sim::testutil::TextOf;

constexpr int kReadWrite = SQLITE_OPEN_READWRITE;

// Runs every statement in the text, separated by semicolons, and drops SQLite's error message.
bool Exec(const Database& db, const char* sql) {
  return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

TEST(SqliteOpenTest, CreatesAndReopensTheFileThePathNamesWhateverItsLetterCase) {
  testing_support::ScratchMachine machine;
  {
    // The inner scope closes this connection, so the second open has to find the row in the file.
    auto db = OpenDatabase("C:\\Users\\alice\\AppData\\Local\\Store.db", kReadWrite | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE(Exec(*db, "CREATE TABLE t(x); INSERT INTO t VALUES(7);"));
  }
  EXPECT_TRUE(stdfs::is_regular_file(machine.Root() / "drives/C/Users/alice/AppData/Local/Store.db"));

  // Without SQLITE_OPEN_CREATE a lookup that missed the stored name would fail here rather than
  // start a new, empty database.
  auto again = OpenDatabase("\\\\?\\c:\\users\\ALICE\\appdata\\local\\store.DB", kReadWrite);
  ASSERT_TRUE(again) << again.error().Message();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(again->get(), "SELECT x FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 7);
  // The connection is closed with sqlite3_close_v2, which would leave it alive for as long as a
  // statement is not finalized.
  sqlite3_finalize(stmt);
}

TEST(SqliteOpenTest, RefusesMissingFilesPathsOffTheMachineHeldFilesAndLinks) {
  testing_support::ScratchMachine machine;
  // SQLite takes an empty file as an empty database, so the refusals below come from the path and
  // not from the content.
  machine.WriteFile("C:\\data\\real\\x.db", "");
  machine.WriteFile("C:\\data\\held.db", "");
  ASSERT_TRUE(fs::CreateJunction("C:\\data\\junction", "C:\\data\\real"));
  ASSERT_TRUE(fs::CreateSymbolicLink("C:\\data\\link.db", "C:\\data\\real\\x.db"));
  // Kept in a variable until the test ends, so that the file is still held when the loop opens it.
  auto held = fs::HoldExclusive("C:\\data\\held.db");
  ASSERT_TRUE(held) << held.error().Message();

  struct Case {
    const char* path;
    int flags;
    std::uint32_t code;
  };
  // A missing file in an existing folder and a missing folder give different codes, and
  // SQLITE_OPEN_CREATE does not make up for the folder. The link cases fail in the walk before
  // SQLite is called, so even a new name behind the junction is refused.
  for (const Case& c : {
           Case{"C:\\data\\missing.db", kReadWrite, kErrorFileNotFound},
           Case{"C:\\nowhere\\x.db", kReadWrite, kErrorPathNotFound},
           Case{"C:\\nowhere\\x.db", kReadWrite | SQLITE_OPEN_CREATE, kErrorPathNotFound},
           Case{"D:\\x.db", kReadWrite | SQLITE_OPEN_CREATE, kErrorPathNotFound},
           Case{"C:\\data\\held.db", kReadWrite, kErrorSharingViolation},
           Case{"C:\\data\\junction\\x.db", kReadWrite, 1921},
           Case{"C:\\data\\junction\\new.db", kReadWrite | SQLITE_OPEN_CREATE, 1921},
           Case{"C:\\data\\link.db", kReadWrite, 1921},
       }) {
    auto db = OpenDatabase(c.path, c.flags);
    EXPECT_EQ(CodeOf(db), c.code) << c.path << ": " << TextOf(db);
    // The message must repeat the path as the caller wrote it, not the host file.
    EXPECT_TRUE(TextOf(db).starts_with(std::string("open ") + c.path + ": ")) << TextOf(db);
  }
  // A refused open must leave nothing behind, neither a file at the junction's target nor a folder
  // for the drive.
  EXPECT_FALSE(stdfs::exists(machine.Root() / "drives/C/data/real/new.db"));
  EXPECT_FALSE(stdfs::exists(machine.Root() / "drives/D"));
}

TEST(SqliteOpenTest, ReachesTheMachineThroughALinkedRoot) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\x.db", "");
  const stdfs::path linked = machine.Root().string() + "-linked";
  stdfs::create_directory_symlink(machine.Root(), linked);
  ::setenv("ZARVO_MACHINE", linked.c_str(), 1);
  // OpenDatabase resolves the root to its canonical path before it looks for links, so a link in
  // the root itself does not count as one on the way.
  auto db = OpenDatabase("C:\\x.db", kReadWrite);
  ::setenv("ZARVO_MACHINE", machine.Root().c_str(), 1);
  stdfs::remove(linked);
  EXPECT_TRUE(db) << TextOf(db);
}

}  // namespace
}  // namespace platform::sqlite
