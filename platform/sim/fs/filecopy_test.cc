// CopyContent: the rest of one open file streamed into another.
#include <gtest/gtest.h>

#include <string>

#include "machine/sim_test_util.h"
#include "platform/filecopy.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

using sim::testutil::TextOf;

// A failed open is recorded with its text but does not stop the test here. The caller then gets a
// default File, so its next ASSERT is what ends the test.
File Open(std::string_view path, std::uint32_t flags) {
  auto f = OpenFile(path, flags);
  EXPECT_TRUE(f) << TextOf(f);
  return f ? std::move(*f) : File();
}

TEST(FileCopyTest, CopiesFromTheSourcesPositionToTheDestinationsAndMovesBoth) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\in.txt", "0123456789");
  machine.WriteFile("C:\\log.txt", "log:");
  struct Case {
    std::string name;
    std::string destination;
    std::uint32_t flags;
    std::string expected;
  };
  // An appending destination is one the kernel does not copy into: the
  // content goes through a buffer instead.
  const Case cases[] = {
      {"new file after two bytes", "C:\\Users\\Public\\out.txt", kWrite | kCreate | kTruncate, "xy3456789"},
      {"appending", "C:\\log.txt", kWrite | kAppend, "log:xy3456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File from = Open("C:\\in.txt", kRead);
    // Three of the ten bytes are skipped, so "3456789" is left: the 7 that `copied` must show,
    // ending at position 10.
    ASSERT_TRUE(from.Seek(3, MoveMethod::Begin));
    File to = Open(c.destination, c.flags);
    // Writing first moves the destination off its start. A copy that began at offset 0 would lose
    // the "xy" in the new file.
    ASSERT_TRUE(to.Write("xy"));
    auto outcome = CopyContent(from, to);
    ASSERT_FALSE(outcome.error) << outcome.error->Message();
    EXPECT_EQ(outcome.copied, 7);
    EXPECT_EQ(from.Seek(0, MoveMethod::Current).value(), 10);
    // The source stands at 10, its end, so the first read finds nothing. `expected` below also
    // proves that this second call added no bytes.
    EXPECT_EQ(CopyContent(from, to).copied, 0) << "at the end already";
    ASSERT_TRUE(to.Close());
    EXPECT_EQ(machine.ReadFile(c.destination), c.expected);
  }
}

TEST(FileCopyTest, AHandleWithoutTheAccessFailsOnItsSide) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\a.txt", "content");
  machine.WriteFile("C:\\b.txt", "old");
  struct Case {
    std::uint32_t from, to;
    bool reading;
    std::string message;
  };
  // In the first case only the source is at fault, since kWrite is enough for the destination. In
  // the second the source is readable, so the check gets as far as the destination and `reading`
  // is false.
  const Case cases[] = {
      {kWrite, kWrite, true, "read C:\\a.txt: Access is denied."},
      {kRead, kRead, false, "write C:\\b.txt: Access is denied."},
  };
  for (const auto& c : cases) {
    File from = Open("C:\\a.txt", c.from);
    File to = Open("C:\\b.txt", c.to);
    auto outcome = CopyContent(from, to);
    ASSERT_TRUE(outcome.error) << c.message;
    EXPECT_EQ(outcome.reading, c.reading);
    EXPECT_EQ(outcome.error->Code(), kErrorAccessDenied);
    EXPECT_EQ(outcome.error->Message(), c.message);
  }
  // Neither open asks for kTruncate and both copies fail before their first write, so the old
  // content must still be there.
  EXPECT_EQ(machine.ReadFile("C:\\b.txt"), "old");
}

}  // namespace
}  // namespace platform::fs
