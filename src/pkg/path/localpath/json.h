// JSON form of an LPath (nlohmann::json): a JSON string of the stored '/'
// text. Reading takes any JSON string and turns every '\' into '/', nothing
// else checked or normalised; a value that is not a string throws
// nlohmann::json::type_error, as nlohmann's readers do.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/path/pathtext/slashes.h"
#include "pkg/path/localpath/localpath.h"

namespace localpath {

inline void to_json(nlohmann::json& j, const LPath& p) { j = p.Raw(); }

inline void from_json(const nlohmann::json& j, LPath& p) {
  p = LPath::FromRaw(pathtext::ForwardSlashes(j.get<std::string>()));
}

}  // namespace localpath
