// Names of mutexes: their namespace and their folder on the host.
#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "sync/mutex_store.h"

namespace platform::sync::internal {
namespace {

// Encoded names longer than this end in a hash of the whole name instead.
constexpr std::size_t kMaxEncoded = 200;

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

errors::Result<ObjectName> ParseName(std::string_view name, std::uint32_t caller_session) {
  if (name.empty()) return errors::Fail(Win32Error(kErrorInvalidName));
  if (wintext::ToUtf16(name).size() > kMaxNameLength) return errors::Fail(Win32Error(kErrorFilenameExcedRange));
  auto session = [](std::uint32_t id) { return std::filesystem::path("state") / "mutexes" / std::to_string(id); };
  ObjectName out{session(caller_session), std::string(name)};
  if (name.starts_with("Global\\")) {
    out = {session(0), std::string(name.substr(7))};
  } else if (name.starts_with("Local\\")) {
    out.name = std::string(name.substr(6));
  } else if (auto slash = name.find('\\'); slash != std::string_view::npos) {
    // "<alias>\<name>": a private namespace this process holds open.
    auto space = NamespaceOfAlias(name.substr(0, slash));
    if (!space) return errors::Fail(Win32Error(kErrorPathNotFound));
    out = {*space / "mutexes", std::string(name.substr(slash + 1))};
  }
  // Any other backslash names a folder of the namespace that does not exist.
  if (out.name.find('\\') != std::string::npos) return errors::Fail(Win32Error(kErrorPathNotFound));
  return out;
}

std::string EncodeName(std::string_view prefix, std::string_view text) {
  std::string encoded(prefix);
  for (char c : text) {
    if (Plain(c)) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  if (encoded.size() > kMaxEncoded) {
    encoded = fmt::format("{}-{:016x}", encoded.substr(0, kMaxEncoded - 17), Fnv1a(text));
  }
  return encoded;
}

}  // namespace platform::sync::internal
