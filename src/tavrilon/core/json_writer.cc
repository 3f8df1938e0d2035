/*
 * Builds JSON by appending to one string, placing commas and line breaks before a value, not after
 * it. A stack holds one counter per open bracket: its size is the indentation, and its top tells
 * whether a comma is due. A key takes the comma and line break for its member and sets a flag that
 * keeps the value on the same line.
 */
#include "tavrilon/core/json_writer.h"

#include <utf8proc.h>

#include <fmt/format.h>

namespace tavrilon::core {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and two quotes; escapes may still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Moving on by one byte lets decoding pick up at the next valid character: "\xe2\x82|" gives
    // two replacements and then "|".
    if (n <= 0) {
      out += "\\ufffd";  // one replacement per byte that is not valid UTF-8
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<std::size_t>(n);
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  out.push_back('"');
}

void JsonWriter::NewLine(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth, ' ');
}

void JsonWriter::BeforeValue() {
  // The key before this value has already been counted and placed.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;  // the top-level value
  // The counter is compared before it goes up, so the first member gets no comma and later ones
  // do.
  if (counts_.back()++ > 0) out_.push_back(',');
  NewLine(counts_.size());
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  // Pushed after BeforeValue, which has to count the new container in its parent.
  counts_.push_back(0);
}

void JsonWriter::Close(char bracket) {
  // Needs an open level; a Close without its Open would read an empty vector.
  const std::size_t count = counts_.back();
  counts_.pop_back();
  // The level is already popped, so the bracket lines up with the line that opened it.
  if (count > 0) NewLine(counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
}

void JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace tavrilon::core
