/*
 * Checks lookup and listing on a small embedded folder that has a file in a subfolder, an empty
 * file and one holding every byte value.
 */
#include "pkg/embed/embed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "embedded/embed/testdata.h"

namespace embed {
namespace {

TEST(Embed, FindReturnsExactBytesByRelativeName) {
  EXPECT_EQ(testdata::Find("hello.txt"), "hello, world\n");
  EXPECT_EQ(testdata::Find("sub/nested.txt"), "nested\n");

  // Every byte value survives, NULs included, and the size is not cut at the first NUL.
  std::string expected;
  // Three rounds of 0 to 255 make 768 bytes.
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) expected.push_back(static_cast<char>(b));
  EXPECT_EQ(testdata::Find("bytes.bin"), expected);
}

TEST(Embed, EmptyFileIsFoundAndUnknownNamesAreNot) {
  // An empty file gives a view of size 0, which is not the same as nullopt, so presence is tested
  // before the size.
  ASSERT_TRUE(testdata::Find("empty.txt").has_value());
  EXPECT_EQ(testdata::Find("empty.txt")->size(), 0u);
  // Names must match in full: a folder, a file without its folder, another letter case, a leading
  // '/' and a longer name are all unknown.
  for (std::string_view missing : {"", "sub", "sub/", "nested.txt", "Hello.txt", "/hello.txt",
                                   "testdata/hello.txt", "hello.txt.bak"}) {
    EXPECT_EQ(testdata::Find(missing), std::nullopt) << missing;
  }
}

TEST(Embed, FilesAreListedSortedByName) {
  std::vector<std::string_view> names;
  for (const File& f : testdata::Files()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"bytes.bin", "empty.txt", "hello.txt", "sub/nested.txt"}));
}

TEST(Embed, NamesListsOneFolderWithoutItsSubfolders) {
  auto files = testdata::Files();
  EXPECT_EQ(Names(files, ""), (std::vector<std::string_view>{"bytes.bin", "empty.txt", "hello.txt"}));
  EXPECT_EQ(Names(files, "sub"), std::vector<std::string_view>{"nested.txt"});
  EXPECT_EQ(Names(files, "sub/"), std::vector<std::string_view>{"nested.txt"});
  // The mere beginning of a folder name lists nothing, and neither does the name of a file.
  EXPECT_TRUE(Names(files, "su").empty());
  EXPECT_TRUE(Names(files, "hello.txt").empty());
}

}  // namespace
}  // namespace embed
