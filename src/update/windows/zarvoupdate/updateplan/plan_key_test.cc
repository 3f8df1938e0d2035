/*
 * Checks that differing spellings of one place share a key, that case folding reaches beyond
 * ASCII, and that entries leading outside the root get none.
 */
#include "update/windows/zarvoupdate/updateplan/plan_key.h"

#include <gtest/gtest.h>

namespace updateplan {
namespace {

using tavrilon::core::FileRepr;

// Hash and size stay blank because the key is built from path and name alone.
FileRepr At(std::string path, std::string name) { return FileRepr{"", 0, std::move(path), std::move(name)}; }

TEST(PlanKeyTest, EverySpellingOfOnePlaceGivesOneKey) {
  struct Case {
    FileRepr file;
    std::string path;
  };
  const Case cases[] = {
      {At("", "Kestrune.exe"), "Kestrune.exe"},
      {At("\\shellext", "zarvoext.dll"), "shellext\\zarvoext.dll"},
      {At("shellext", "zarvoext.dll"), "shellext\\zarvoext.dll"},
      {At("/shellext/", "zarvoext.dll"), "shellext\\zarvoext.dll"},
      {At("\\a\\\\.\\b", "c"), "a\\b\\c"},
      {At(".", "c"), "c"},
      {At("\\", "c"), "c"},
  };
  for (const Case& c : cases) {
    auto key = MakePlanKey(c.file);
    ASSERT_TRUE(key) << c.file.path;
    EXPECT_EQ(key->path, c.path) << c.file.path;
  }
}

TEST(PlanKeyTest, LetterCaseFoldsAsWindowsComparesNames) {
  EXPECT_EQ(MakePlanKey(At("\\ShellExt", "ZarvoExt.DLL"))->fold, MakePlanKey(At("shellext", "zarvoext.dll"))->fold);
  EXPECT_EQ(FoldCase("\xC3\xA9t\xC3\xA9 \xCE\xB1"), "\xC3\x89T\xC3\x89 \xCE\x91") << "letters beyond ASCII fold too";
  // The left side is "e" plus a combining accent, the right the single precomposed letter.
  EXPECT_NE(FoldCase("e\xCC\x81"), FoldCase("\xC3\xA9")) << "no Unicode normalisation, as on Windows";
  // The literal is split because "\xFFb" would read the b as another hex digit.
  EXPECT_EQ(FoldCase("a\xFF" "b"), "A\xFF" "B") << "bytes that are not UTF-8 are kept";
}

TEST(PlanKeyTest, EntriesThatNameNoFileBelowTheRootHaveNoKey) {
  // "a\..\b" is refused although it would resolve to a place inside the root: ".." is rejected,
  // not resolved.
  for (const FileRepr& f : {At("", ""), At("sub", "."), At("", ".."), At("\\..", "x"), At("a\\..\\b", "x"),
                            At("", "..\\x")}) {
    EXPECT_FALSE(MakePlanKey(f)) << f.path << " | " << f.file_name;
  }
}

}  // namespace
}  // namespace updateplan
