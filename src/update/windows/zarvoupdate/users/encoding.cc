// The -usr text: the compact JSON form in padded base64url.
#include <algorithm>
#include <string>

#include <utf8proc.h>

#include "pkg/jsonparse/jsonparse.h"
#include "pkg/winsid/winsid.h"
#include "tavrilon/core/base64.h"
#include "update/windows/zarvoupdate/users/json.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace users {
namespace {

// Base64url with '=' padding, by way of the standard alphabet: the two
// alphabets differ only in the characters for 62 and 63.
std::string EncodeBase64URL(std::string_view data) {
  std::string text = tavrilon::core::EncodeBase64(data);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

errors::Result<std::string> DecodeBase64URL(std::string_view text) {
  // '+' and '/' belong to the standard alphabet only; the translation below
  // would let them through.
  if (auto bad = text.find_first_of("+/"); bad != std::string_view::npos) {
    return errors::Failf("illegal base64 data at input byte {}", bad);
  }
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  return tavrilon::core::DecodeBase64(standard);
}

// True for the code points Unicode counts as white space: the separators
// (Zs, Zl, Zp) and the controls tab to carriage return and U+0085.
bool IsSpace(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// True when the text is empty or white space only; text that is not UTF-8 is
// not blank.
bool IsBlank(std::string_view s) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (std::size_t at = 0; at < s.size();) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(s.size() - at), &c);
    if (length <= 0 || !IsSpace(c)) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace

errors::Result<std::string> ToJSON(const WindowsUser& user) {
  try {
    return nlohmann::ordered_json(user).dump();
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::Error(e.what()));
  }
}

errors::Result<WindowsUser> FromJSON(std::string_view json) {
  nlohmann::ordered_json value;
  ZARVO_RETURN_IF_ERROR(jsonparse::Parse(json, value));
  try {
    return value.get<WindowsUser>();
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::Error(e.what()));
  }
}

std::string WindowsUser::Encode() const {
  auto json = ToJSON(*this);
  if (!json) return {};
  return EncodeBase64URL(*json);
}

errors::Result<WindowsUser> Decode(std::string_view text) {
  ZARVO_ASSIGN_OR_RETURN(auto bytes, DecodeBase64URL(text));
  auto user = FromJSON(bytes);
  if (!user) return errors::Fail(user.error());
  if (IsBlank(user->name) || user->appdata.IsEmpty() || user->service_discovery.IsEmpty()) {
    return errors::Failf("decoded WindowsUser has invalid fields");
  }
  if (auto sid = winsid::Validate(user->sid); !sid) {
    return errors::Fail(sid.error().Wrap("decoded WindowsUser has invalid fields"));
  }
  return user;
}

}  // namespace users
