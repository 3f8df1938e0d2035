// The JSON form of a WindowsUser for documents that embed it (apps.txt), as
// nlohmann::json conversions. Use nlohmann::ordered_json to keep the keys in
// their order ("Name", "Domain", "SID", "Appdata", "ServiceDiscovery");
// nlohmann::json sorts them.
//
// Reading follows users::FromJSON: unknown keys ignored, a missing key or null
// leaves the field empty, '\' in a folder becomes '/'. A top level that is not
// an object or a field that is not a string throws nlohmann::json::type_error,
// as nlohmann's readers do. Writing throws nothing; dumping a field that is
// not UTF-8 throws nlohmann's type_error 316.
#pragma once

#include <nlohmann/json.hpp>

#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace users {

void to_json(nlohmann::ordered_json& j, const WindowsUser& user);
void to_json(nlohmann::json& j, const WindowsUser& user);
void from_json(const nlohmann::ordered_json& j, WindowsUser& user);
void from_json(const nlohmann::json& j, WindowsUser& user);

}  // namespace users
