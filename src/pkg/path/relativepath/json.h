// JSON form of a relative Path (nlohmann::json): a JSON string of its text.
// Reading turns "/" into Root and keeps any other string minus one trailing
// '/', without normalisation; a value that is not a string throws
// nlohmann::json::type_error, as nlohmann's readers do.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/path/pathtext/slashes.h"
#include "pkg/path/relativepath/relativepath.h"

namespace relativepath {

inline void to_json(nlohmann::json& j, const Path& p) { j = p.String(); }

inline void from_json(const nlohmann::json& j, Path& p) {
  const std::string text = j.get<std::string>();
  if (text == "/") {
    p = Root();
    return;
  }
  p = Path::FromRaw(std::string(pathtext::TrimOneTrailing(text)));
}

}  // namespace relativepath
