#include "update/windows/zarvoupdate/users/json.h"

#include <algorithm>
#include <string>

namespace users {
namespace {

template <typename Json>
void write(Json& j, const WindowsUser& user) {
  j = Json::object();
  j["Name"] = user.Name;
  j["Domain"] = user.Domain;
  j["SID"] = user.SID;
  j["Appdata"] = user.Appdata.Raw();
  j["ServiceDiscovery"] = user.ServiceDiscovery.Raw();
}

// A string field; null counts as missing.
template <typename Json>
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->template get<std::string>();
}

localpath::LPath folder(std::string raw) {
  std::replace(raw.begin(), raw.end(), '\\', '/');
  return localpath::LPath::FromRaw(std::move(raw));
}

template <typename Json>
void read(const Json& j, WindowsUser& user) {
  // Throws type_error 303 for anything but an object.
  (void)j.template get_ref<const typename Json::object_t&>();
  user = WindowsUser{text(j, "Name"), text(j, "Domain"), text(j, "SID"), folder(text(j, "Appdata")),
                     folder(text(j, "ServiceDiscovery"))};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WindowsUser& user) { write(j, user); }
void to_json(nlohmann::json& j, const WindowsUser& user) { write(j, user); }
void from_json(const nlohmann::ordered_json& j, WindowsUser& user) { read(j, user); }
void from_json(const nlohmann::json& j, WindowsUser& user) { read(j, user); }

}  // namespace users
