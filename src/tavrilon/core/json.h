// The JSON forms of the build model's records.
//
// Writing gives the indented form that manifests and hashes use (see
// json_writer.h): keys in declaration order, Version as a nested object,
// FileList null when absent and [] when empty.
//
// Reading matches keys to field names without regard to letter case, ignores
// keys that match no field, leaves fields whose key is missing (or null)
// untouched, and reads a null or missing file list as absent. Fields read
// before an error keep their new values.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/channel.h"
#include "tavrilon/core/filerepr.h"
#include "tavrilon/core/version.h"

namespace tavrilon::core {

// Indented JSON. Never fail.
[[nodiscard]] std::string ToJson(const Version& value);
[[nodiscard]] std::string ToJson(const FileRepr& value);
[[nodiscard]] std::string ToJson(const FileList& value);
[[nodiscard]] std::string ToJson(const Channel& value);
[[nodiscard]] std::string ToJson(const BuildRepr& value);
[[nodiscard]] std::string ToJson(const BootstrapperRepr& value);

// Reads a JSON text into `out`. Fails with "json: ..." when the text is not
// JSON (also a number outside the range of a double anywhere, nesting deeper
// than jsonparse::kMaxDepth, or text that is not UTF-8), is not an object
// (null reads as nothing), or a field's value has the wrong type (integers
// must be whole numbers within 64 bits). Never throws.
[[nodiscard]] errors::Status ReadJson(std::string_view text, Version& out);
[[nodiscard]] errors::Status ReadJson(std::string_view text, FileRepr& out);
[[nodiscard]] errors::Status ReadJson(std::string_view text, Channel& out);
[[nodiscard]] errors::Status ReadJson(std::string_view text, BuildRepr& out);
[[nodiscard]] errors::Status ReadJson(std::string_view text, BootstrapperRepr& out);

}  // namespace tavrilon::core
