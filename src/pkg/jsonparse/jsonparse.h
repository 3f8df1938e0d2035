// Parsing JSON that comes from outside the process (release-server answers,
// files in folders other accounts can write), without ever throwing.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/errors.h"

namespace jsonparse {

// The deepest nesting of arrays and objects a document may have. Every
// document this system writes stays far below it (a saved registry tree
// follows keys, at most 512 deep); readers that walk a document recursively
// rely on it.
inline constexpr int kMaxDepth = 1000;

// Parses `text` as exactly one JSON value (white space around it allowed) into
// `out`. Fails, leaving `out` as it was, with
//   "json: invalid UTF-8 at byte N" when the text is not UTF-8,
//   "json: nested deeper than 1000 levels" past kMaxDepth,
//   the library's own text for what it refuses, e.g. a syntax error
//   ("[json.exception.parse_error.101] ...") or a number outside the range of
//   a double ("[json.exception.out_of_range.406] number overflow parsing
//   '1e400'"), also anything else it throws, running out of memory included.
// Nothing here throws.
[[nodiscard]] errors::Status Parse(std::string_view text, nlohmann::json& out);
[[nodiscard]] errors::Status Parse(std::string_view text, nlohmann::ordered_json& out);

// As Parse, but reads the first value of `text` and ignores what follows it,
// as a stream read does. The UTF-8 and nesting checks cover the whole text.
[[nodiscard]] errors::Status ParseFirst(std::string_view text, nlohmann::json& out);

}  // namespace jsonparse
