/*
 * Checks the status encoding against fixed base64 texts, then round-trips data through Decode and
 * feeds it statuses that hold no record.
 */
#include "pkg/rpcerror/rpcerror.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zerror.pb.h"

namespace {

TEST(RpcErrorNew, KnownEncodingsMatchTheWireBytesInBase64) {
  struct Case {
    grpc::Status status;
    std::string message;
  };
  // 412 is 0x19C. As a varint its low seven bits, 0x1C, go first with the continuation bit set
  // (9C), then the rest (03); 08 announces field 1. Code 0 is the field's default and is not
  // written.
  const Case cases[] = {
      {rpcerror::New(412), "CJwD"},  // 08 9C 03
      {rpcerror::New(0), ""},        // nothing on the wire at all
      {rpcerror::Error(412), "CJwD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(c.status.error_message(), c.message);
  }
}

TEST(RpcErrorNew, DataBecomeInfoTextsInOrderAndDecodeBack) {
  const errors::Error cause("Access is denied.");
  const auto status = rpcerror::New(412, 5, "C:\\Windows\\Temp", cause, -7);
  auto record = rpcerror::Decode(status);
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  EXPECT_EQ(record->code, 412);
  EXPECT_EQ(record->message, "");
  EXPECT_EQ(record->info, (std::vector<std::string>{"5", "C:\\Windows\\Temp", "Access is denied.", "-7"}));

  // What any client of the error model does: base64, then zerror.Error.
  zerror::Error parsed;
  // The same three bytes as "CJwD", tying the number 412 to its name in the schema.
  ASSERT_TRUE(parsed.ParseFromString(std::string("\x08\x9c\x03", 3)));
  EXPECT_EQ(parsed.code(), zerror::Error::DownloadLocationAccessDenied);
}

TEST(RpcErrorDecode, PlainTextAndOtherCodesAreNotRecords) {
  // The first two texts, 63 and 3 characters long, fail the multiple-of-four check. The third is a
  // valid record text, refused for its status code alone.
  const grpc::Status cases[] = {
      grpc::Status(grpc::StatusCode::UNKNOWN, "GetFileAttributesEx: The system cannot find the file specified."),
      grpc::Status(grpc::StatusCode::UNKNOWN, "CJw"),
      grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "CJwD"),
  };
  for (const auto& status : cases) {
    EXPECT_FALSE(rpcerror::Decode(status).has_value()) << status.error_message();
  }
}

}  // namespace
