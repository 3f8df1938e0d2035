#include "fs/winpath.h"

#include <utf8proc.h>

namespace platform::sim {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
  }
  auto* pa = reinterpret_cast<const utf8proc_uint8_t*>(a.data());
  auto* pb = reinterpret_cast<const utf8proc_uint8_t*>(b.data());
  auto na = static_cast<utf8proc_ssize_t>(a.size());
  auto nb = static_cast<utf8proc_ssize_t>(b.size());
  while (na > 0 && nb > 0) {
    utf8proc_int32_t ca = 0, cb = 0;
    auto la = utf8proc_iterate(pa, na, &ca);
    auto lb = utf8proc_iterate(pb, nb, &cb);
    if (la <= 0 || lb <= 0) return a == b;
    if (utf8proc_toupper(ca) != utf8proc_toupper(cb)) return false;
    pa += la, na -= la, pb += lb, nb -= lb;
  }
  return na == 0 && nb == 0;
}

std::optional<AbsolutePath> SplitAbsolute(std::string_view path) {
  AbsolutePath out;
  auto drive_at = [&](std::string_view p) -> bool {
    if (p.size() < 2 || !IsLetter(p[0]) || p[1] != ':') return false;
    if (p.size() > 2 && !IsSeparator(p[2])) return false;  // "C:x" is drive-relative
    out.kind = AbsolutePath::Kind::Drive;
    out.drive = UpperAscii(p[0]);
    out.rest = std::string(p.substr(2));
    return true;
  };
  auto share_at = [&](std::string_view p) -> bool {
    std::size_t i = 0;
    while (i < p.size() && !IsSeparator(p[i])) ++i;
    if (i == 0) return false;
    out.kind = AbsolutePath::Kind::Share;
    out.server = std::string(p.substr(0, i));
    std::size_t j = i < p.size() ? i + 1 : i;
    std::size_t k = j;
    while (k < p.size() && !IsSeparator(p[k])) ++k;
    out.share = std::string(p.substr(j, k - j));
    out.rest = std::string(p.substr(k));
    return true;
  };

  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
    std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && EqualFold(rest.substr(0, 3), "UNC") &&
        IsSeparator(rest[3])) {
      if (share_at(rest.substr(4))) return out;
      return std::nullopt;
    }
    if (drive_at(rest)) return out;
    return std::nullopt;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    if (share_at(path.substr(2))) return out;
    return std::nullopt;
  }
  if (drive_at(path)) return out;
  return std::nullopt;
}

std::string BaseName(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  std::string_view base = path.substr(i);
  if (base.size() == 2 && base[1] == ':') return {};  // a drive root
  return std::string(base);
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto n = static_cast<utf8proc_ssize_t>(text.size());
  while (n > 0) {
    utf8proc_int32_t c = 0;
    auto len = utf8proc_iterate(p, n, &c);
    if (len <= 0) {
      c = 0xFFFD;
      len = 1;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    p += len;
    n -= len;
  }
  return out;
}

std::string FromUtf16(std::u16string_view units) {
  auto high = [](char32_t u) { return u >= 0xD800 && u < 0xDC00; };
  auto low = [](char32_t u) { return u >= 0xDC00 && u < 0xE000; };
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (high(u) && i + 1 < units.size() && low(units[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (high(u) || low(u)) {
      u = 0xFFFD;
    }
    utf8proc_uint8_t buffer[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(u), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

bool ValidName(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace platform::sim
