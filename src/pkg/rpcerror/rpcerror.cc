/*
 * Carries a zerror.Error record inside a gRPC status and gets it back. Make serialises the record
 * and puts its base64 text in the status message; Decode reverses the steps, rejecting at each one
 * a status that holds no record.
 */
#include "pkg/rpcerror/rpcerror.h"

#include <string>

#include <openssl/evp.h>

#include "zerror.pb.h"

namespace rpcerror {

namespace {

std::string Base64(const std::string& bytes) {
  // Every 3 bytes, or a final part of them, give 4 characters. The extra byte is for the
  // terminator EVP_EncodeBlock writes: 3 bytes need 5, and the resize to n = 4 drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Standard base64 with padding, strictly: any other text is an error.
errors::Result<std::string> Unbase64(const std::string& text) {
  if (text.size() % 4 != 0) return errors::Failf("not base64: length {}", text.size());
  // EVP_DecodeBlock itself tolerates white space around the text, so strictness has to be enforced
  // here.
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return errors::Failf("not base64: character {:?}", c);
  }
  std::string out(3 * (text.size() / 4) + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return errors::Failf("not base64");
  // For "CJw=" n is 3, and one padding sign leaves 2 real bytes. The double sign is tested first,
  // since such text also ends with a single one.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with("=")) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

}  // namespace

namespace internal {

grpc::Status Make(std::int32_t code, std::string_view message, const std::vector<std::string>& info) {
  zerror::Error record;
  record.set_code(static_cast<zerror::Error::Code>(code));
  record.set_message(std::string(message));
  for (const auto& text : info) record.add_info(text);
  std::string bytes;
  if (!record.SerializeToString(&bytes)) errors::Panicf("rpcerror: serialising zerror.Error failed");
  return grpc::Status(grpc::StatusCode::UNKNOWN, Base64(bytes));
}

}  // namespace internal

errors::Result<Record> Decode(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::UNKNOWN) {
    return errors::Failf("status code {} carries no zerror record", static_cast<int>(status.error_code()));
  }
  auto bytes = Unbase64(status.error_message());
  if (!bytes) return errors::Fail(bytes.error().Wrap("decode zerror status"));
  zerror::Error record;
  // Empty bytes parse too: they are the encoding of a record with code 0 and no texts.
  if (!record.ParseFromString(*bytes)) return errors::Failf("decode zerror status: not a zerror.Error");
  Record out{static_cast<std::int32_t>(record.code()), record.message(), {}};
  out.info.assign(record.info().begin(), record.info().end());
  return out;
}

}  // namespace rpcerror
