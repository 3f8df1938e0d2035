// Wire behaviour of the error schema that the rest of the desktop client
// relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zerror.pb.h"

namespace {

// Encodes, decodes and encodes again; the two encodings must agree.
template <typename M>
M RoundTrip(const M& in) {
  // Comparing bytes as well as returning the decoded message catches values that decode but would
  // be lost or changed when written again.
  const std::string wire = in.SerializeAsString();
  M out;
  // An expectation, since the fatal ASSERT macros can be used only in functions returning void.
  EXPECT_TRUE(out.ParseFromString(wire));
  EXPECT_EQ(out.SerializeAsString(), wire);
  return out;
}

TEST(ZerrorWire, DefaultErrorIsZeroBytesAndDecodesToTheDefault) {
  zerror::Error error;
  error.set_code(zerror::Error::Unknown);
  error.set_message("");
  EXPECT_EQ(error.ByteSizeLong(), 0u);

  zerror::Error decoded;
  ASSERT_TRUE(decoded.ParseFromString(""));
  EXPECT_EQ(decoded.code(), zerror::Error::Unknown);
  EXPECT_EQ(decoded.message(), "");
  EXPECT_EQ(decoded.info_size(), 0);
}

// Enumeration fields here are open: a number with no name is kept in the field as it stands
// instead of being dropped or turned into zero. A peer with a newer schema can therefore send
// codes this build has no name for.
TEST(ZerrorWire, UnnamedCodesSurviveDecodingAndEncoding) {
  // Guards the premise of the test. If 104 is ever given a name, the cases using it below stop
  // covering unnamed codes and need another number.
  ASSERT_FALSE(zerror::SyncFileErrorCode_IsValid(104));

  zerror::SyncNonBlockingError sync;
  sync.set_code(static_cast<zerror::SyncFileErrorCode>(104));
  EXPECT_EQ(RoundTrip(sync).code(), 104);

  zerror::SyncBlockingError blocking;
  blocking.set_code(static_cast<zerror::SyncFileErrorCode>(104));
  EXPECT_EQ(RoundTrip(blocking).code(), 104);

  zerror::Error error;
  error.set_code(static_cast<zerror::Error::Code>(12345));
  EXPECT_EQ(RoundTrip(error).code(), 12345);

  zerror::BackupError backup;
  backup.set_code(static_cast<zerror::BackupError::Code>(4));
  EXPECT_EQ(RoundTrip(backup).code(), 4);

  zerror::TransferError transfer;
  transfer.set_code(static_cast<zerror::TransferError::Code>(99));
  EXPECT_EQ(RoundTrip(transfer).code(), 99);
}

// Runs the same test body once for each type in MessagesWithInfo; a type added there must have a
// repeated string field called info.
template <typename M>
class ZerrorInfo : public testing::Test {};
using MessagesWithInfo = testing::Types<zerror::Error, zerror::SyncNonBlockingError,
                                        zerror::SyncBlockingError, zerror::BackupError,
                                        zerror::TransferError>;
TYPED_TEST_SUITE(ZerrorInfo, MessagesWithInfo);

TYPED_TEST(ZerrorInfo, KeepsOrderDuplicatesAndEmptyEntries) {
  // An empty string in a repeated field still takes a key and a zero length, unlike a singular
  // string left at its default.
  const std::vector<std::string> info = {"b", "", "a", "b", ""};
  TypeParam message;
  for (const auto& entry : info) message.add_info(entry);
  const TypeParam decoded = RoundTrip(message);
  EXPECT_EQ(std::vector<std::string>(decoded.info().begin(), decoded.info().end()), info);
}

TEST(ZerrorWire, TransferCountsAreSigned64BitVarints) {
  zerror::TransferError transfer;
  transfer.set_attempts(-1);
  transfer.set_size(std::numeric_limits<std::int64_t>::min());
  // int64, not sint64: a negative value takes a one-byte key and ten bytes.
  EXPECT_EQ(transfer.ByteSizeLong(), 2u * 11u);

  const zerror::TransferError decoded = RoundTrip(transfer);
  EXPECT_EQ(decoded.attempts(), -1);
  EXPECT_EQ(decoded.size(), std::numeric_limits<std::int64_t>::min());
}

TEST(ZerrorWire, EnumerationsScopeTheirValueNames) {
  // File-level enumeration values live directly in the namespace, nested ones inside their message
  // class, so each can have its own Unknown.
  EXPECT_EQ(zerror::Unknown, 0);
  EXPECT_EQ(zerror::Error::Unknown, 0);
  EXPECT_EQ(zerror::BackupError::Unknown, 0);
  EXPECT_EQ(zerror::TransferError::Unknown, 0);

  // The same name stands for different numbers in different enumerations.
  zerror::SyncFileErrorCode sync{};
  ASSERT_TRUE(zerror::SyncFileErrorCode_Parse("PermissionDenied", &sync));
  EXPECT_EQ(sync, 106);
  zerror::BackupError::Code backup{};
  ASSERT_TRUE(zerror::BackupError::Code_Parse("PermissionDenied", &backup));
  EXPECT_EQ(backup, 10);
  zerror::TransferError::Code transfer{};
  ASSERT_TRUE(zerror::TransferError::Code_Parse("NotEnoughSpace", &transfer));
  EXPECT_EQ(transfer, 101);

  EXPECT_EQ(zerror::Error::Code_Name(zerror::Error::SettingsImportNetworkError),
            "SettingsImportNetworkError");
  EXPECT_EQ(zerror::SyncFileErrorCode_Name(zerror::WriteLocked), "WriteLocked");
}

}  // namespace
