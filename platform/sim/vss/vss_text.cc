// HRESULT texts, GUID texts and the UTF-16 texts of the snapshot records.
#include <fmt/format.h>

#include <charconv>
#include <random>

#include "base/wintext/wintext.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "vss/vss_internal.h"

namespace platform::vss {

// Gives texts for HRESULTs, converts GUIDs to and from their braced form, and makes heap-held
// UTF-16 strings. HResultError pairs a code with the text HResultMessage finds: a fixed one for
// codes listed in the switch, the system's for wrapped Win32 errors, otherwise the code in hex.
// GuidFromString accepts the form GuidToString writes, so a GUID survives the round trip. NewText
// hands ownership to its caller, who must give the buffer back to FreeText.
std::string HResultMessage(HRESULT hr) {
  switch (hr) {
    case kS_OK: return "The operation completed successfully.";
    case kS_FALSE: return "Incorrect function.";
    case kE_FAIL: return "Unspecified error";
    case kE_UNEXPECTED: return "Catastrophic failure";
    case kE_POINTER: return "Invalid pointer";
    case kRPC_E_CHANGED_MODE: return "Cannot change thread mode after it is set.";
    case kVSS_E_BAD_STATE:
      return "A function call was made when the object was in an incorrect state for that function.";
    case kVSS_E_UNEXPECTED:
      return "A Volume Shadow Copy Service component encountered an unexpected error. Check the "
             "Application event log for more information.";
    case kVSS_E_OBJECT_NOT_FOUND: return "The specified object was not found.";
    case kVSS_E_VOLUME_NOT_SUPPORTED: return "Shadow copying the specified volume is not supported.";
    case kVSS_E_OBJECT_ALREADY_EXISTS: return "The object already exists.";
    case kVSS_E_INSUFFICIENT_STORAGE:
      return "Insufficient storage available to create either the shadow copy storage file or other "
             "shadow copy data.";
    case kVSS_E_SNAPSHOT_SET_IN_PROGRESS:
      return "Another shadow copy creation is already in progress. Wait a few moments and try again.";
    case kVSS_S_ASYNC_PENDING: return "The asynchronous operation is pending.";
    case kVSS_S_ASYNC_FINISHED: return "The asynchronous operation has completed.";
    case kVSS_S_ASYNC_CANCELLED: return "The asynchronous operation has been cancelled.";
    default: break;
  }
  auto u = static_cast<std::uint32_t>(hr);
  // 0x8007 in the upper half marks a Win32 error wrapped in an HRESULT, its code in the lower 16
  // bits: 0x80070005 asks SystemMessage for 5.
  if ((u & 0xFFFF0000u) == 0x80070000u) {
    std::string text = SystemMessage(u & 0xFFFFu);
    // A text that begins with "Win32 error" is passed over, so the caller sees the whole HRESULT
    // in hex instead.
    if (text.rfind("Win32 error", 0) != 0) return text;
  }
  return fmt::format("Unknown HRESULT 0x{:08X}", u);
}

errors::Error HResultError(HRESULT hr) {
  return errors::Error::WithCode(static_cast<std::uint32_t>(hr), HResultMessage(hr));
}

std::string GuidToString(const GUID& id) {
  // Doubled braces print as single ones. Data4 is split: two bytes form the fourth group, six the
  // last.
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", id.Data1,
                     id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                     id.Data4[5], id.Data4[6], id.Data4[7]);
}

std::optional<GUID> GuidFromString(std::string_view text) {
  // The length, 32 digits plus four dashes and two braces, is tested first; the fixed positions
  // below rely on it.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  // A group must be hex to its last character: in "12G4" parsing stops at G, so `end` falls short
  // and the group fails. The narrowing cast loses nothing, since `len` is two digits per byte of
  // `out`.
  auto hex = [&](std::size_t at, std::size_t len, auto& out) -> bool {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v, 16);
    if (ec != std::errc() || end != text.data() + at + len) return false;
    out = static_cast<std::remove_reference_t<decltype(out)>>(v);
    return true;
  };
  GUID g;
  bool ok = hex(1, 8, g.Data1) && hex(10, 4, g.Data2) && hex(15, 4, g.Data3) && hex(20, 2, g.Data4[0]) &&
            hex(22, 2, g.Data4[1]);
  // The last group starts at 25, after the dash at 24; i = 5 reads characters 35 and 36, just
  // before the closing brace.
  for (std::size_t i = 0; ok && i < 6; ++i) ok = hex(25 + 2 * i, 2, g.Data4[2 + i]);
  if (!ok) return std::nullopt;
  return g;
}

}  // namespace platform::vss

namespace platform::sim::vss {

GUID NewGuid() {
  // One generator per thread, seeded on its first call, so no lock is needed.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uint64_t a = gen(), b = gen();
  GUID g;
  g.Data1 = static_cast<std::uint32_t>(a >> 32);
  g.Data2 = static_cast<std::uint16_t>(a >> 16);
  // Keeps 12 random bits under version digit 4: low bits 0xABCD become 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * (7 - i)));
  // Forces the top two bits to 10, the standard variant: 0xFF becomes 0xBF.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

char16_t* NewText(std::string_view text) {
  std::u16string wide = wintext::ToUtf16(text);
  // One unit more than the text, for the terminating zero; empty text still gets a buffer.
  auto* out = new char16_t[wide.size() + 1];
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  return out;
}

// Takes the pointer by reference to null it, so a repeated call deletes null, which does nothing.
// Other copies of the pointer are left dangling.
void FreeText(char16_t*& text) {
  delete[] text;
  text = nullptr;
}

}  // namespace platform::sim::vss
