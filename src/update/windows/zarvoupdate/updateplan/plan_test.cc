/*
 * Checks how MakeUpdateCurrentPlan sorts files into updates and deletes, using builds made in
 * memory, so no file is opened or copied. F and Build make the descriptions, and Names flattens a
 * resulting list so that its order and exact spelling can be compared at once.
 */
#include "update/windows/zarvoupdate/updateplan/plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"

namespace updateplan {
namespace {

using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;

// The digest is one character repeated 64 times, the length of a SHA-256 in hex, so equal letters
// stand for equal content.
FileRepr F(std::string path, std::string name, char content, std::int64_t size = 1) {
  return FileRepr{std::string(64, content), size, std::move(path), std::move(name)};
}

BuildRepr Build(std::vector<FileRepr> files) {
  BuildRepr b;
  b.version = {2, 0, 0, 1};
  b.files = std::move(files);
  return b;
}

// Joins the raw fields, not the plan key, so "\x" and "x" stay distinguishable in the
// expectations.
std::vector<std::string> Names(const std::vector<FileRepr>& files) {
  std::vector<std::string> out;
  for (const FileRepr& f : files) out.push_back(f.path + "|" + f.file_name);
  return out;
}

TEST(MakeUpdateCurrentPlanTest, ChangedAndNewFilesAreUpdatedInBuildOrderAndDroppedOnesDeleted) {
  // app.exe goes from content 'a' to 'f' and is copied again; same.txt and ext.dll are equal on
  // both sides and appear in neither list. The two builds are ordered differently, which shows
  // that updates follow next and deletes follow prev.
  const BuildRepr prev = Build({F("", "stale.txt", 'a'), F("", "app.exe", 'a'), F("\\shellext", "ext.dll", 'b'),
                                F("", "same.txt", 'c'), F("", "other.log", 'd')});
  const BuildRepr next = Build({F("", "new.txt", 'e'), F("", "same.txt", 'c'), F("", "app.exe", 'f'),
                                F("\\shellext", "ext.dll", 'b')});
  const UpdatePlan plan = MakeUpdateCurrentPlan(next, prev);
  EXPECT_EQ(plan.next_build, next);
  EXPECT_EQ(Names(plan.updates), (std::vector<std::string>{"|new.txt", "|app.exe"}));
  EXPECT_EQ(Names(plan.deletes), (std::vector<std::string>{"|stale.txt", "|other.log"}));
}

TEST(MakeUpdateCurrentPlanTest, SpellingOfAKeptFileNeverPutsItInDelete) {
  // The description of the folder spells sub-folders "\x" and keeps the disk's
  // letter case; a manifest may spell both differently.
  const BuildRepr prev = Build({F("\\ShellExt", "Ext.dll", 'b'), F("\\lib", "a.dll", 'c'), F("", "App.exe", 'd')});
  const BuildRepr next = Build({F("shellext", "ext.DLL", 'b'), F("/lib/", "a.dll", 'c'), F("", "app.exe", 'd')});
  const UpdatePlan plan = MakeUpdateCurrentPlan(next, prev);
  // The front() call is harmless on an empty list, since gtest evaluates the streamed message only
  // when the check fails.
  EXPECT_TRUE(plan.deletes.empty()) << Names(plan.deletes).front();
  // Equal content under another spelling is copied again, bringing the
  // folder to the manifest's spelling.
  EXPECT_EQ(Names(plan.updates), (std::vector<std::string>{"shellext|ext.DLL", "/lib/|a.dll", "|app.exe"}));
}

TEST(MakeUpdateCurrentPlanTest, AnyDifferenceInTheFourFieldsCopiesAgain) {
  const FileRepr same = F("\\x", "f", 'a', 10);
  // One variant changes the hash, the other the size from 10 to 11; either alone makes Equal fail
  // while the key still matches, so the file is copied and not deleted.
  for (const FileRepr& changed : {F("\\x", "f", 'b', 10), F("\\x", "f", 'a', 11)}) {
    const UpdatePlan plan = MakeUpdateCurrentPlan(Build({changed}), Build({same}));
    EXPECT_EQ(plan.updates.size(), 1u);
    EXPECT_TRUE(plan.deletes.empty());
  }
  // The control case: with nothing changed, both lists stay empty.
  const UpdatePlan unchanged = MakeUpdateCurrentPlan(Build({same}), Build({same}));
  EXPECT_TRUE(unchanged.updates.empty());
  EXPECT_TRUE(unchanged.deletes.empty());
}

TEST(MakeUpdateCurrentPlanTest, EmptyPreviousBuildCopiesEverything) {
  const BuildRepr next = Build({F("", "a", 'a'), F("\\s", "b", 'b')});
  const UpdatePlan plan = MakeUpdateCurrentPlan(next, BuildRepr{});
  EXPECT_EQ(Names(plan.updates), (std::vector<std::string>{"|a", "\\s|b"}));
  EXPECT_TRUE(plan.deletes.empty());
  const UpdatePlan nothing = MakeUpdateCurrentPlan(BuildRepr{}, BuildRepr{});
  EXPECT_TRUE(nothing.updates.empty() && nothing.deletes.empty());
}

TEST(MakeUpdateCurrentPlanTest, LaterFileOfTwoWithOneKeyDecides) {
  // Both names fold to "DUP", so the second entry overwrites the first in the map.
  const BuildRepr prev = Build({F("", "dup", 'a'), F("", "DUP", 'b')});
  EXPECT_EQ(ToFileNameMap(prev.files).size(), 1u);
  EXPECT_EQ(ToFileNameMap(prev.files).begin()->second.file_name, "DUP");
  // Had the first entry been kept, its content 'a' would differ from 'b' and force a copy. Neither
  // entry of prev is deleted, because the shared key is wanted.
  const UpdatePlan plan = MakeUpdateCurrentPlan(Build({F("", "DUP", 'b')}), prev);
  EXPECT_TRUE(plan.updates.empty()) << "the later entry equals the next build's";
  EXPECT_TRUE(plan.deletes.empty());
}

TEST(MakeUpdateCurrentPlanTest, DescribedFileThatNamesNoFileIsLeftAlone) {
  // The capture must exist before the plan is made, as the message is logged during planning.
  logger::Capture log;
  // The next build wants nothing, so x is deleted, while the entry with ".." has no key and is
  // skipped before the delete check.
  const UpdatePlan plan = MakeUpdateCurrentPlan(Build({}), Build({F("\\..", "outside", 'a'), F("", "x", 'a')}));
  EXPECT_EQ(Names(plan.deletes), (std::vector<std::string>{"|x"}));
  EXPECT_TRUE(log.Contains("Ignoring \\.. outside: names no file"));
}

}  // namespace
}  // namespace updateplan
