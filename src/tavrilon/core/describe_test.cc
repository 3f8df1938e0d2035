/*
 * Builds small trees on a scratch machine and checks what the description functions report for
 * them: order, paths, hashes, sizes and errors. Files are written through machine_ under Windows
 * paths, then a whole root is described with CreateBuildReprFromRoot, or one file with
 * CreateFileReprFromFile or DescribeFile. DescribeRoot, which leaves out the contents, runs with
 * several worker counts and has to agree with the whole-file result, down to the error it reports.
 * Calls return either a value or an error, so success or failure is asserted before the result is
 * dereferenced.
 */
#include "tavrilon/core/describe.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "tavrilon/core/sha256.h"
#include "testing/scratch_machine.h"

namespace tavrilon::core {
namespace {

struct Seen {
  std::string path;
  std::string name;
  bool operator==(const Seen&) const = default;
};

// Keeps only place and name, so a failed order check prints a short list without hashes. An absent
// file list becomes an empty vector here, which means this helper cannot tell the two apart.
std::vector<Seen> Order(const RootDescription& d) {
  std::vector<Seen> out;
  for (const FileRepr& f : d.build.files.value_or(std::vector<FileRepr>{})) out.push_back({f.path, f.file_name});
  return out;
}

class DescribeTest : public ::testing::Test {
 protected:
  // gtest constructs a new fixture object for each test, so each test works on its own
  // ScratchMachine.
  testing_support::ScratchMachine machine_;
};

// With no files, the contents vector is empty but build.files is absent, not an empty list. The
// two states differ, and the hash depends on how the absent list is written out.
TEST_F(DescribeTest, EmptyFolderHasNoFilesAndTheHashOfNull) {
  std::filesystem::create_directories(machine_.Host("C:\\Build"));
  auto d = CreateBuildReprFromRoot("C:\\Build", {1, 2, 3, 4}, "kestrune");
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_TRUE(d->files.empty());
  EXPECT_FALSE(d->build.files.has_value());
  // A literal digest pins the serialised form of an absent list. Computing it from build.Value()
  // would follow a change in that form and still pass.
  EXPECT_EQ(d->build.sha256, "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
  EXPECT_EQ(d->build.version.String(), "1.2.3.4");
  EXPECT_EQ(d->build.whitelabel, "kestrune");
  EXPECT_EQ(d->build.channel, "");
}

// The files are created in the order b, x\c, a, so the expected order a, b, x\c can only come from
// the description itself, not from creation order.
TEST_F(DescribeTest, RootFilesComeFirstThenSubfolderWithBackslashPath) {
  machine_.WriteFile("C:\\Build\\b", "bee");
  machine_.WriteFile("C:\\Build\\x\\c", "sea");
  machine_.WriteFile("C:\\Build\\a", "");
  auto d = CreateBuildReprFromRoot("C:\\Build", {}, "kestrune");
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(Order(*d), (std::vector<Seen>{{"", "a"}, {"", "b"}, {"\\x", "c"}}));

  ASSERT_EQ(d->files.size(), 3u);
  const File& c = d->files[2];
  EXPECT_EQ(c.data, "sea");
  // FileRepr is filled as hash, size, path, name. The path is the folder below the root with a
  // leading backslash and without the file name; for a file directly in the root it is empty.
  EXPECT_EQ(c.file_repr, (FileRepr{Sha256Sum("sea"), 3, "\\x", "c"}));
  EXPECT_EQ(d->files[0].file_repr.sha256, Sha256Sum(""));
  EXPECT_EQ(d->build.files->at(2), c.file_repr);
  // The build hash is taken over the text that Value() gives, so a change to that text changes the
  // hash of each build.
  EXPECT_EQ(d->build.sha256, Sha256Sum(d->build.Value()));
}

// A folder's own files come before its subfolders, and the last sibling folder is visited first:
// z, then all of b, then a, then a\sub. Within b the names sort by byte value: 3 (0x33), B (0x42),
// _ (0x5F), a (0x61). A comparison that ignores letter case would put a before B and fail here.
TEST_F(DescribeTest, DepthFirstWithTheLastSiblingFolderFirstInByteOrder) {
  for (const char* path : {"C:\\Build\\z", "C:\\Build\\a\\1", "C:\\Build\\a\\sub\\2", "C:\\Build\\b\\3",
                           "C:\\Build\\b\\B", "C:\\Build\\b\\_", "C:\\Build\\b\\a"}) {
    machine_.WriteFile(path, path);
  }
  auto d = CreateBuildReprFromRoot("C:\\Build", {}, "");
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(Order(*d), (std::vector<Seen>{{"", "z"},
                                          {"\\b", "3"},
                                          {"\\b", "B"},
                                          {"\\b", "_"},
                                          {"\\b", "a"},
                                          {"\\a", "1"},
                                          {"\\a\\sub", "2"}}));
}

// Links to files and folders, of either kind, are described by their place
// alone, never opened through nor entered: what they lead to is neither read
// nor hashed (a file another process holds without sharing would otherwise
// fail the description).
TEST_F(DescribeTest, LinksAreDescribedUnreadAndNeverEntered) {
  machine_.WriteFile("C:\\Elsewhere\\target.txt", "target");
  machine_.WriteFile("C:\\Elsewhere\\sub\\inner.txt", "inner");
  machine_.WriteFile("C:\\Build\\a", "a");
  machine_.WriteFile("C:\\Build\\x\\b", "b");
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\Build\\link.txt", "C:\\Elsewhere\\target.txt"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\Build\\x\\dirlink", "C:\\Elsewhere\\sub"));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Build\\j", "C:\\Elsewhere"));
  // The result stays in a variable until the test ends, so the hold also covers the DescribeRoot
  // and single-file calls further down.
  auto held = platform::fs::HoldExclusive("C:\\Elsewhere\\target.txt");
  ASSERT_TRUE(held.has_value()) << held.error().Message();

  // Links carry an empty hash and size 0, which sets them apart from an empty file, whose hash is
  // Sha256Sum(""). The junction j and the folder link dirlink are sorted among the files of the
  // folder they lie in, not visited later as subfolders.
  const std::vector<FileRepr> want = {{Sha256Sum("a"), 1, "", "a"},
                                      {"", 0, "", "j"},
                                      {"", 0, "", "link.txt"},
                                      {Sha256Sum("b"), 1, "\\x", "b"},
                                      {"", 0, "\\x", "dirlink"}};
  auto d = CreateBuildReprFromRoot("C:\\Build", {}, "");
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->build.files, want);
  std::vector<std::string> contents;
  for (const File& file : d->files) contents.push_back(file.data);
  // The contents run parallel to the entries above, so a link still takes a slot, with empty data.
  // Skipping it would shift the contents after it.
  EXPECT_EQ(contents, (std::vector<std::string>{"a", "", "", "b", ""}));
  for (std::size_t workers : {1u, 4u}) {
    auto streamed = DescribeRoot("C:\\Build", {}, "", workers);
    ASSERT_TRUE(streamed.has_value()) << streamed.error().Message();
    EXPECT_EQ(streamed->files, want);
  }

  // A file opened by its path is reached through no link either.
  for (const char* path : {"C:\\Build\\link.txt", "C:\\Build\\j\\target.txt"}) {
    SCOPED_TRACE(path);
    // link.txt is itself a link, while target.txt is an ordinary file behind the junction j, so
    // both the last component and a parent folder are tried. Describing a root lists a link;
    // asking for one by its path is an error.
    auto one = DescribeFile("C:\\Build", path);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().Code(), platform::fs::kErrorReparsePointEncountered) << one.error().Message();
    auto whole = CreateFileReprFromFile("C:\\Build", path);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().Code(), platform::fs::kErrorReparsePointEncountered) << whole.error().Message();
  }
}

// A root that is a link, or lies below one, is not described at all.
TEST_F(DescribeTest, RootThroughALinkIsRefused) {
  machine_.WriteFile("C:\\Elsewhere\\sub\\inner.txt", "inner");
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Build", "C:\\Elsewhere"));
  // The first root is the junction itself; the second is an ordinary folder reached through it.
  // Looking only at the last component of the root would let the second one pass.
  for (const char* root : {"C:\\Build", "C:\\Build\\sub"}) {
    SCOPED_TRACE(root);
    auto whole = CreateBuildReprFromRoot(root, {}, "");
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().Code(), platform::fs::kErrorReparsePointEncountered) << whole.error().Message();
    auto streamed = DescribeRoot(root, {}, "", 2);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error().Code(), platform::fs::kErrorReparsePointEncountered) << streamed.error().Message();
  }
}

TEST_F(DescribeTest, EveryFormOfTheRootGivesTheSamePaths) {
  machine_.WriteFile("C:\\Program Files\\Kestrune\\Current\\zarvod.exe", "d");
  machine_.WriteFile("C:\\Program Files\\Kestrune\\Current\\shellext\\zarvoext.dll", "e");
  for (const char* root : {"C:\\Program Files\\Kestrune\\Current", "C:\\Program Files\\Kestrune\\Current\\",
                           "\\\\?\\C:\\Program Files\\Kestrune\\Current", "C:/Program Files/Kestrune/Current/"}) {
    SCOPED_TRACE(root);
    auto d = CreateBuildReprFromRoot(root, {}, "");
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(Order(*d), (std::vector<Seen>{{"", "zarvod.exe"}, {"\\shellext", "zarvoext.dll"}}));
  }
}

// The drive root already ends in a separator, unlike C:\Build. Cutting it off must still leave an
// empty path for C:\top.txt and \a\b, leading backslash included, for the deeper file.
TEST_F(DescribeTest, FileRootedAtTheDriveRootHasEmptyPath) {
  machine_.WriteFile("C:\\top.txt", "t");
  machine_.WriteFile("C:\\a\\b\\deep.txt", "d");
  auto top = CreateFileReprFromFile("C:\\", "C:\\top.txt");
  ASSERT_TRUE(top.has_value()) << top.error().Message();
  EXPECT_EQ(top->file_repr.path, "");
  auto deep = CreateFileReprFromFile("C:\\", "C:\\a\\b\\deep.txt");
  ASSERT_TRUE(deep.has_value()) << deep.error().Message();
  EXPECT_EQ(deep->file_repr, (FileRepr{Sha256Sum("d"), 1, "\\a\\b", "deep.txt"}));
}

TEST_F(DescribeTest, LargeFileIsReadWholeAcrossManyReads) {
  // 204807 bytes: the odd 7 make the last read a short one for any buffer of a power-of-two size
  // above 4 bytes.
  std::string content(200 * 1024 + 7, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with power-of-two
  // buffers. A block that was lost, repeated or swapped would change the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  machine_.WriteFile("C:\\Build\\big.bin", content);
  auto f = CreateFileReprFromFile("C:\\Build", "C:\\Build\\big.bin");
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->data, content);
  EXPECT_EQ(f->file_repr.size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(f->file_repr.sha256, Sha256Sum(content));
}

TEST_F(DescribeTest, ListingAndOpenErrorsStopTheTraversalUnchanged) {
  auto missing_root = CreateBuildReprFromRoot("C:\\Nowhere", {}, "");
  ASSERT_FALSE(missing_root.has_value());
  EXPECT_TRUE(platform::IsNotExist(missing_root.error())) << missing_root.error().Message();

  machine_.WriteFile("C:\\Build\\a", "a");
  auto missing_file = CreateFileReprFromFile("C:\\Build", "C:\\Build\\gone.txt");
  ASSERT_FALSE(missing_file.has_value());
  EXPECT_EQ(missing_file.error().Code(), platform::kErrorFileNotFound) << missing_file.error().Message();

  // The file a sorts before locked and can be read, yet the result is an error and not a partial
  // list.
  machine_.WriteFile("C:\\Build\\locked", "l");
  auto held = platform::fs::HoldExclusive("C:\\Build\\locked");
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  auto d = CreateBuildReprFromRoot("C:\\Build", {}, "");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Code(), platform::kErrorSharingViolation) << d.error().Message();
}

// DescribeRoot is CreateBuildReprFromRoot without the contents: the same
// files in the same order with the same Paths and hashes, whatever the
// number of workers, and the same error when the tree cannot be described.
TEST_F(DescribeTest, StreamingDescriptionEqualsTheWholeFileOne) {
  std::string big(3 * 1024 * 1024 + 11, '\0');  // several reads of the streaming buffer
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 253);
  machine_.WriteFile("C:\\Build\\big.bin", big);
  machine_.WriteFile("C:\\Build\\empty", "");
  machine_.WriteFile("C:\\Elsewhere\\target.txt", "target");
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\Build\\link.txt", "C:\\Elsewhere\\target.txt"));
  // Spreads 40 files over three folders: 14 in a, 13 in b\deep and 13 in c. The two-digit names
  // make byte order equal to number order, f02 before f11.
  for (int i = 0; i < 40; ++i) {
    machine_.WriteFile(fmt::format("C:\\Build\\{}\\f{:02}", i % 3 == 0 ? "a" : i % 3 == 1 ? "b\\deep" : "c", i),
                       fmt::format("content {}", i));
  }
  auto whole = CreateBuildReprFromRoot("C:\\Build", {1, 2, 3, 4}, "kestrune");
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  // The 40 numbered files plus big.bin, empty and link.txt. The link's target lies outside the
  // root and is not counted.
  ASSERT_EQ(whole->build.files->size(), 43u);
  for (std::size_t workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    auto streamed = DescribeRoot("C:\\Build", {1, 2, 3, 4}, "kestrune", workers);
    ASSERT_TRUE(streamed.has_value()) << streamed.error().Message();
    // Compares the complete build, so version, whitelabel and build hash have to agree as well as
    // the file list.
    EXPECT_EQ(*streamed, whole->build);
  }
  auto big_file = DescribeFile("C:\\Build", "C:\\Build\\big.bin");
  ASSERT_TRUE(big_file.has_value()) << big_file.error().Message();
  EXPECT_EQ(*big_file, (FileRepr{Sha256Sum(big), static_cast<std::int64_t>(big.size()), "", "big.bin"}));

  std::filesystem::create_directories(machine_.Host("C:\\Empty"));
  auto empty = DescribeRoot("C:\\Empty", {}, "", 4);
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(*empty, CreateBuildReprFromRoot("C:\\Empty", {}, "").value().build);
}

// Root files are visited before sub, so Build\locked is the first failure, although sub\k is held
// too. With 8 workers sub\k may fail earlier in time, and that must not decide the result. With
// sub as the root, k fails after the twenty f files; with C:\Nowhere there is no root to list.
TEST_F(DescribeTest, StreamingDescriptionFailsWithTheFirstErrorInVisitingOrder) {
  machine_.WriteFile("C:\\Elsewhere\\x.txt", "x");
  for (int i = 0; i < 20; ++i) machine_.WriteFile(fmt::format("C:\\Build\\sub\\f{:02}", i), "f");
  machine_.WriteFile("C:\\Build\\b.txt", "b");
  machine_.WriteFile("C:\\Build\\locked", "l");
  machine_.WriteFile("C:\\Build\\sub\\k", "k");
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Build\\j", "C:\\Elsewhere"));  // no error: a link
  auto held = platform::fs::HoldExclusive("C:\\Build\\locked");
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  auto held_below = platform::fs::HoldExclusive("C:\\Build\\sub\\k");
  ASSERT_TRUE(held_below.has_value()) << held_below.error().Message();
  for (const char* root : {"C:\\Build", "C:\\Build\\sub", "C:\\Nowhere"}) {
    SCOPED_TRACE(root);
    auto whole = CreateBuildReprFromRoot(root, {}, "");
    ASSERT_FALSE(whole.has_value());
    for (std::size_t workers : {1u, 8u}) {
      auto streamed = DescribeRoot(root, {}, "", workers);
      ASSERT_FALSE(streamed.has_value());
      // Both held files fail for the same reason, so the code alone could not show that the right
      // one was reported.
      EXPECT_EQ(streamed.error().Message(), whole.error().Message());
      EXPECT_EQ(streamed.error().Code(), whole.error().Code());
    }
  }
}

}  // namespace
}  // namespace tavrilon::core
