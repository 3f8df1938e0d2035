#include "tavrilon/core/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace tavrilon::core {

namespace {

// Bytes encoded per call of the int-sized OpenSSL block functions; a multiple
// of 3 (whole groups).
constexpr std::size_t kChunk = 3 << 20;

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve(4 * ((data.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length: encode in whole groups of 3 bytes.
  std::vector<unsigned char> buffer(4 * ((std::min(kChunk, data.size()) + 2) / 3) + 1);  // + NUL
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    const std::string_view chunk = data.substr(at, kChunk);
    const int n = EVP_EncodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<int>(chunk.size()));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  return out;
}

errors::Result<std::string> DecodeBase64(std::string_view text) {
  // Drop the line breaks, remembering where each kept character stood for the
  // error text; then check the alphabet and the '=' fill before decoding, as
  // the decoder itself skips blanks and stops at '-' without a word.
  std::string clean;
  std::vector<std::size_t> offsets;
  clean.reserve(text.size());
  offsets.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    clean.push_back(text[i]);
    offsets.push_back(i);
  }
  auto illegal = [&](std::size_t clean_index) {
    const std::size_t at = clean_index < offsets.size() ? offsets[clean_index] : text.size();
    return errors::Failf("illegal base64 data at input byte {}", at);
  };

  std::size_t fill = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    if (c == '=') {
      // '=' may only end the last group, once ("xxx=") or twice ("xx==").
      const std::size_t in_group = i % 4;
      if (i + 4 - in_group != clean.size() || in_group < 2) return illegal(i);
      ++fill;
    } else if (!InAlphabet(c) || fill > 0) {
      return illegal(i);
    }
  }
  if (clean.size() % 4 != 0) return illegal(clean.size() - clean.size() % 4);
  if (clean.empty()) return std::string();

  std::string out;
  out.reserve(clean.size() / 4 * 3);
  constexpr std::size_t kTextChunk = kChunk / 3 * 4;
  std::vector<unsigned char> buffer(std::min(kTextChunk, clean.size()) / 4 * 3);
  for (std::size_t at = 0; at < clean.size(); at += kTextChunk) {
    const std::string_view chunk = std::string_view(clean).substr(at, kTextChunk);
    const int n = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<int>(chunk.size()));
    if (n != static_cast<int>(chunk.size() / 4 * 3)) return illegal(at);
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  // The decoder counts the '=' fill as zero bytes.
  out.resize(out.size() - fill);
  return out;
}

}  // namespace tavrilon::core
