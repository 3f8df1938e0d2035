// JSON texts that a reader of outside input must refuse with its error rather
// than crash on, shared by the tests of every such reader.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Arrays nested `depth` deep: "[[...]]".
inline std::string NestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects nested `depth` deep, each under the key "a": {"a":{"a":{}}}.
inline std::string NestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
  return text + "{}" + std::string(depth - 1, '}');
}

struct HostileJson {
  std::string name;
  std::string text;
  std::string error;  // a part of the message the reader fails with
};

// The hostile texts: a number outside the range of a double, nesting far
// too deep, and bytes that are not UTF-8, each alone and under a key the
// reader does not know, which `unknown_member` places in a document the reader
// otherwise accepts.
inline std::vector<HostileJson> HostileDocuments(const std::function<std::string(std::string_view)>& unknown_member) {
  constexpr std::size_t kDeep = 100'000;
  const std::string kOverflow = "number overflow parsing '1e400'";
  const std::string kTooDeep = "json: nested deeper than 1000 levels";
  const std::string kNotUtf8 = "json: invalid UTF-8 at byte ";
  return {
      {"number out of range", "1e400", kOverflow},
      {"number out of range under an unknown key", unknown_member("1e400"), kOverflow},
      {"arrays nested 100000 deep", NestedArrays(kDeep), kTooDeep},
      {"objects nested 100000 deep", NestedObjects(kDeep), kTooDeep},
      {"arrays nested 100000 deep under an unknown key", unknown_member(NestedArrays(kDeep)), kTooDeep},
      {"text that is not UTF-8", "\"\xC3\x28\"", kNotUtf8},
      {"text that is not UTF-8 under an unknown key", unknown_member("\"caf\xE9\""), kNotUtf8},
  };
}

}  // namespace testing_support
