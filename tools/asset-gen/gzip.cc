/*
 * Compresses a whole buffer with a single deflate call into an output sized beforehand by zlib's
 * upper bound, so there is no loop over chunks.
 */
#include "asset-gen/gzip.h"

#include <zlib.h>

namespace assetgen {

errors::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper with zlib's default header (no name, time 0).
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return errors::Failf("gzip: {}", stream.msg != nullptr ? stream.msg : "cannot start");
  }
  // The bound depends on the level, memory and wrapper chosen, so it must be asked for after
  // deflateInit2.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // Message and length are taken before deflateEnd releases the stream's state.
  const std::string message = stream.msg != nullptr ? stream.msg : "output does not fit";
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return errors::Failf("gzip: {}", message);
  return out;
}

}  // namespace assetgen
