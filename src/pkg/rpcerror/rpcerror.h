// gRPC statuses that carry a structured error of the client's error model
// (zerror.Error): status code 2 (Unknown) whose message is the standard
// base64 text (with padding) of the record's protobuf encoding. The record
// has an empty message and one info text per datum, in order.
//
// Plain-text errors of a service also arrive with code 2; a client that
// expects either tells them apart with Decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include "base/errors/errors.h"

namespace rpcerror {

namespace internal {
// The status for the record {code, message, info}. A record that does not
// serialise is a broken precondition: Panic.
[[nodiscard]] grpc::Status Make(std::int32_t code, std::string_view message, const std::vector<std::string>& info);
}  // namespace internal

// The status carrying a record with `code` and the data in their default text
// form (numbers in decimal, texts unchanged, an errors::Error as its message).
// Does not fail.
template <typename... Data>
[[nodiscard]] grpc::Status New(std::int32_t code, const Data&... data) {
  return internal::Make(code, "", std::vector<std::string>{fmt::format("{}", data)...});
}

// New, as the error a call handler returns unchanged so that the client
// receives exactly this status. Does not fail.
template <typename... Data>
[[nodiscard]] grpc::Status Error(std::int32_t code, const Data&... data) {
  return New(code, data...);
}

// A record recovered from a status, without protobuf types.
struct Record {
  std::int32_t code = 0;
  std::string message;
  std::vector<std::string> info;
};

// Decodes a status made by New. Fails when the status is not code 2, or its
// message is not standard base64 of a zerror.Error (a plain-text error).
[[nodiscard]] errors::Result<Record> Decode(const grpc::Status& status);

}  // namespace rpcerror
