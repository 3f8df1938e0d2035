// JsonWriter: writes the package's records as indented JSON, byte for byte in
// the form their hashes are taken over (internal to this package).
//
// Form: no prefix, one blank of indentation per nesting level, one blank after
// each colon, every member and element on its own line, a line break before a
// closing bracket or brace that follows members, "[]" and "{}" on one line
// when empty, no final line break. Texts are escaped as described at
// AppendJsonString.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilon::core {

// Appends `text` as a quoted JSON string: '"' and '\' escaped with '\', \n \r
// \t \b \f, other bytes below 0x20 as \u00xx, '<' '>' '&' as \u003c \u003e
// \u0026, U+2028 and U+2029 as \u2028 and \u2029, each byte that is not part
// of valid UTF-8 as \ufffd; everything else as its UTF-8 bytes. Never fails.
void AppendJsonString(std::string& out, std::string_view text);

// Builds one JSON text; the caller keeps objects and arrays balanced and gives
// each member's Key before its value. Never fails.
class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view value);
  void Int(std::int64_t value);
  void Null();

  // The text written so far.
  [[nodiscard]] std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine(std::size_t depth);

  std::string out_;
  std::vector<std::size_t> counts_;  // members or elements so far, per open level
  bool after_key_ = false;
};

}  // namespace tavrilon::core
