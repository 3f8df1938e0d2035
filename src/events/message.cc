/*
 * Converts event records to JSON and back, and renders their stacks as text and as a hash. Writing
 * leaves out empty optional fields, and reading gives absent keys their defaults, so a record
 * survives the round trip. The hash is taken over the stack text, which makes that text's layout
 * part of the hash.
 */
#include "events/message.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "pkg/durationtext/durationtext.h"

namespace events {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string StackFrame::String() const { return fmt::format("{}:{} ({})", file, line, function); }

std::string Message::ToJson() const {
  // An ordered object: keys are written in the order of the assignments below.
  Json j;
  j["Prefix"] = prefix;
  j["Version"] = version;
  j["Gitsha"] = gitsha;
  j["Name"] = name;
  j["Platform"] = platform;
  j["Executable"] = executable;
  if (!stack.empty()) {
    Json frames = Json::array();
    for (const StackFrame& f : stack) {
      Json frame;
      frame["Function"] = f.function;
      frame["File"] = f.file;
      frame["Line"] = f.line;
      frames.push_back(std::move(frame));
    }
    j["Stack"] = std::move(frames);
  }
  if (!tags.empty()) j["Tags"] = tags;
  // Only zero is left out; a negative count is written.
  if (count != 0) j["Count"] = count;
  if (!duration.empty()) j["Duration"] = duration;
  if (!error.empty()) j["Error"] = error;
  // Texts that are not UTF-8 get U+FFFD rather than failing the record.
  return j.dump(1, ' ', false, Json::error_handler_t::replace);
}

// Unknown keys are ignored. A syntax error or a value of the wrong type throws inside the try
// block and fails the whole record.
errors::Result<Message> Message::FromJson(std::string_view json) {
  try {
    const Json j = Json::parse(json);
    Message m;
    // An absent key leaves the field empty, but a null or a number under it is a type error.
    auto text = [&](const char* key, std::string& out) {
      if (j.contains(key)) out = j.at(key).get<std::string>();
    };
    text("Prefix", m.prefix);
    text("Version", m.version);
    text("Gitsha", m.gitsha);
    text("Name", m.name);
    text("Platform", m.platform);
    text("Executable", m.executable);
    // Null counts as an empty list here, and likewise for Tags.
    if (j.contains("Stack") && !j.at("Stack").is_null()) {
      for (const Json& f : j.at("Stack")) {
        // Each part of a frame may be missing on its own.
        m.stack.push_back(StackFrame{f.value("Function", ""), f.value("File", ""),
                                     f.value("Line", std::int64_t{0})});
      }
    }
    if (j.contains("Tags") && !j.at("Tags").is_null()) m.tags = j.at("Tags").get<std::vector<std::string>>();
    if (j.contains("Count")) m.count = j.at("Count").get<std::int64_t>();
    text("Duration", m.duration);
    text("Error", m.error);
    return m;
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::Error(e.what()));
  }
}

std::chrono::nanoseconds Message::ToDuration() const {
  return durationtext::ParseDuration(duration).value_or(std::chrono::nanoseconds(0));
}

std::string Message::StackAsString() const {
  if (stack.empty()) return "no stack trace";
  std::string out;
  for (const StackFrame& f : stack) out += fmt::format("{}\n   {}:{}\n\n", f.function, f.file, f.line);
  return out;
}

// Line numbers are part of the hashed text, so the same calls at shifted lines hash differently.
// Records without a stack all share the hash of "no stack trace".
std::string Message::StackSha() const {
  const std::string text = StackAsString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  std::string hex;
  // Two digits per byte, so 0x0a gives "0a"; SHA-1's 20 bytes make 40 characters.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace events
