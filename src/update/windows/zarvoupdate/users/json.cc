/*
 * Converts a WindowsUser to and from nlohmann's two document types, the one that keeps key order
 * and the one that sorts. The overloads at the end are found by nlohmann through the namespace of
 * WindowsUser and share the templates Write and Read, so both types follow the same rules.
 */
#include "update/windows/zarvoupdate/users/json.h"

#include <algorithm>
#include <string>

namespace users {
namespace {

template <typename Json>
void Write(Json& j, const WindowsUser& user) {
  j = Json::object();
  j["Name"] = user.name;
  j["Domain"] = user.domain;
  j["SID"] = user.sid;
  j["Appdata"] = user.appdata.Raw();
  j["ServiceDiscovery"] = user.service_discovery.Raw();
}

// A string field; null counts as missing.
template <typename Json>
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Throws type_error for a value that is not a string; a number is not converted to text.
  return it->template get<std::string>();
}

localpath::LPath Folder(std::string raw) {
  std::replace(raw.begin(), raw.end(), '\\', '/');
  return localpath::LPath::FromRaw(std::move(raw));
}

template <typename Json>
void Read(const Json& j, WindowsUser& user) {
  // Throws type_error 303 for anything but an object.
  (void)j.template get_ref<const typename Json::object_t&>();
  // The new record is complete before it is assigned, so a field that throws leaves `user` as it
  // was.
  user = WindowsUser{Text(j, "Name"), Text(j, "Domain"), Text(j, "SID"), Folder(Text(j, "Appdata")),
                     Folder(Text(j, "ServiceDiscovery"))};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WindowsUser& user) { Write(j, user); }
void to_json(nlohmann::json& j, const WindowsUser& user) { Write(j, user); }
void from_json(const nlohmann::ordered_json& j, WindowsUser& user) { Read(j, user); }
void from_json(const nlohmann::json& j, WindowsUser& user) { Read(j, user); }

}  // namespace users
