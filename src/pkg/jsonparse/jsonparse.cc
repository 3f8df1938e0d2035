#include "pkg/jsonparse/jsonparse.h"

#include <exception>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

namespace jsonparse {
namespace {

// Refuses text that is not UTF-8 or that nests arrays and objects deeper than
// kMaxDepth. Outside strings every '[' and '{' opens a level and every ']' and
// '}' closes one, which for a document the library accepts is its nesting.
errors::Status CheckText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      utf8proc_int32_t code_point = 0;
      const utf8proc_ssize_t length =
          utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
      if (length <= 0) return errors::Failf("json: invalid UTF-8 at byte {}", at);
      at += static_cast<std::size_t>(length);
      escaped = false;
      continue;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return errors::Failf("json: nested deeper than {} levels", kMaxDepth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++at;
  }
  return {};
}

template <typename Json, typename Read>
errors::Status ParseWith(std::string_view text, Json& out, Read read) {
  if (auto checked = CheckText(text); !checked) return checked;
  try {
    out = read(text);
  } catch (const std::exception& e) {
    // nlohmann's own exceptions (syntax, number range, ...) and the standard
    // library's, such as running out of memory.
    return errors::Fail(errors::Error(e.what()));
  }
  return {};
}

}  // namespace

errors::Status Parse(std::string_view text, nlohmann::json& out) {
  return ParseWith(text, out, [](std::string_view t) { return nlohmann::json::parse(t); });
}

errors::Status Parse(std::string_view text, nlohmann::ordered_json& out) {
  return ParseWith(text, out, [](std::string_view t) { return nlohmann::ordered_json::parse(t); });
}

errors::Status ParseFirst(std::string_view text, nlohmann::json& out) {
  return ParseWith(text, out, [](std::string_view t) {
    std::istringstream in{std::string(t)};
    nlohmann::json value;
    in >> value;
    return value;
  });
}

}  // namespace jsonparse
