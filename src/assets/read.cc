/*
 * Turns stored gzip bytes back into the content they were made from, entirely in memory. The entry
 * point hands the data to a zlib loop that appends to one string, and either returns that string
 * or wraps the loop's cause with the quoted name. Output gathered before an error is dropped.
 */
#include <string>
#include <utility>

#include <zlib.h>

#include "assets/assets.h"
#include "pkg/strings/quote/quote.h"

namespace assets {
namespace {

// Inflates the gzip members of `data` into `out`; the cause's text on failure.
errors::Status Inflate(std::string_view data, std::string& out) {
  // Without this check, empty input would be reported as "unexpected EOF", as if it had been cut
  // short.
  if (data.empty()) return errors::Fail(errors::Error("EOF"));
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib accept a gzip header only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return errors::Fail(errors::Error("gzip: cannot start"));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  char buffer[16384];
  int result = Z_OK;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      result = inflateReset(&stream);  // another member follows
      if (result != Z_OK) break;
      continue;
    }
    if (result != Z_OK) break;
    // Room left in the buffer shows that nothing is pending; a full buffer needs another round.
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      result = Z_BUF_ERROR;  // the input ended inside a member
      break;
    }
  }
  std::string cause = result == Z_BUF_ERROR ? "unexpected EOF"
                      : stream.msg != nullptr ? std::string("gzip: ") + stream.msg
                                              : "gzip: corrupt data";
  inflateEnd(&stream);
  if (result == Z_STREAM_END) return {};
  return errors::Fail(errors::Error(std::move(cause)));
}

}  // namespace

errors::Result<std::string> bindataRead(std::string_view data, std::string_view name) {
  std::string out;
  if (auto inflated = Inflate(data, out); !inflated) {
    return errors::Fail(inflated.error().Wrap("read " + quote::Quote(name)));
  }
  return out;
}

}  // namespace assets
