/*
 * Checks DescribeFolder against the updater's own function, on a folder without files, and on
 * failures. Each test lays out its files on a ScratchMachine under Windows paths and passes
 * DescribeFolder the matching host path.
 */
#include "release-fixture/describe_folder.h"

#include <gtest/gtest.h>

#include "release-fixture/blob_store.h"
#include "tavrilon/core/describe.h"
#include "testing/scratch_machine.h"

namespace releasefixture {
namespace {

namespace core = tavrilon::core;

// The publisher must describe a folder exactly as the updater does on Windows:
// the same order, the same Path texts, hence the same file-list identity.
TEST(DescribeFolderTest, MatchesTheUpdatersOwnDescriptionOfTheSameFolder) {
  testing_support::ScratchMachine machine;
  // The names tell byte order from an order that ignores case: by bytes "B2.dll" comes before
  // "a.exe" and "b.dll", and "Y2" before "y"; without case both come later.
  for (const char* file : {"C:\\Build\\b.dll", "C:\\Build\\B2.dll", "C:\\Build\\a.exe", "C:\\Build\\x\\c",
                           "C:\\Build\\x\\y\\d", "C:\\Build\\x\\Y2\\e", "C:\\Build\\w\\f", "C:\\Build\\w\\f2"}) {
    machine.WriteFile(file, std::string("content of ") + file);
  }
  machine.WriteFile("C:\\Build\\empty.txt", "");
  std::filesystem::create_directories(machine.Host("C:\\Build\\no-files"));

  auto updater = core::CreateBuildReprFromRoot("C:\\Build", {26, 8, 6, 1}, "kestrune");
  ASSERT_TRUE(updater.has_value()) << updater.error().Message();
  auto publisher = DescribeFolder(machine.Host("C:\\Build"), {26, 8, 6, 1}, "kestrune", HashFile);
  ASSERT_TRUE(publisher.has_value()) << publisher.error().Message();

  EXPECT_EQ(*publisher, updater->build);
  ASSERT_TRUE(publisher->files.has_value());
  // Eight files from the loop and empty.txt; the folder no-files adds nothing. The count rules out
  // two equal lists that both lack files.
  EXPECT_EQ(publisher->files->size(), 9u);
}

// Without files nothing is added to the build, so the list is absent rather than present and
// empty.
TEST(DescribeFolderTest, EmptyFolderHasAbsentFileList) {
  testing_support::ScratchMachine machine;
  std::filesystem::create_directories(machine.Host("C:\\Empty"));
  auto d = DescribeFolder(machine.Host("C:\\Empty"), {1, 2, 3, 4}, "kestrune", HashFile);
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_FALSE(d->files.has_value());
  EXPECT_EQ(d->Value(), "null");
}

TEST(DescribeFolderTest, FirstFailureStopsTheDescription) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\Build\\a", "1");
  machine.WriteFile("C:\\Build\\b", "2");
  int calls = 0;
  auto failing = [&calls](const std::filesystem::path&) -> errors::Result<core::FileRepr> {
    ++calls;
    return errors::Failf("read broken");
  };
  auto d = DescribeFolder(machine.Host("C:\\Build"), {}, "k", failing);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Message(), "read broken");
  // The root's files are read in name order, so the failure on "a" means "b" is not read.
  EXPECT_EQ(calls, 1);

  // Here listing fails before the reader is called. Only the prefix is compared, as the reason
  // comes from the system.
  auto missing = DescribeFolder(machine.Host("C:\\Nothing"), {}, "k", HashFile);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("list ")) << missing.error().Message();
}

}  // namespace
}  // namespace releasefixture
