#include "events/message.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "pkg/durationtext/durationtext.h"

namespace events {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string StackFrame::String() const { return fmt::format("{}:{} ({})", File, Line, Function); }

std::string Message::ToJson() const {
  Json j;
  j["Prefix"] = Prefix;
  j["Version"] = Version;
  j["Gitsha"] = Gitsha;
  j["Name"] = Name;
  j["Platform"] = Platform;
  j["Executable"] = Executable;
  if (!Stack.empty()) {
    Json frames = Json::array();
    for (const StackFrame& f : Stack) {
      Json frame;
      frame["Function"] = f.Function;
      frame["File"] = f.File;
      frame["Line"] = f.Line;
      frames.push_back(std::move(frame));
    }
    j["Stack"] = std::move(frames);
  }
  if (!Tags.empty()) j["Tags"] = Tags;
  if (Count != 0) j["Count"] = Count;
  if (!Duration.empty()) j["Duration"] = Duration;
  if (!Error.empty()) j["Error"] = Error;
  // Texts that are not UTF-8 get U+FFFD rather than failing the record.
  return j.dump(1, ' ', false, Json::error_handler_t::replace);
}

errors::Result<Message> Message::FromJson(std::string_view json) {
  try {
    const Json j = Json::parse(json);
    Message m;
    auto text = [&](const char* key, std::string& out) {
      if (j.contains(key)) out = j.at(key).get<std::string>();
    };
    text("Prefix", m.Prefix);
    text("Version", m.Version);
    text("Gitsha", m.Gitsha);
    text("Name", m.Name);
    text("Platform", m.Platform);
    text("Executable", m.Executable);
    if (j.contains("Stack") && !j.at("Stack").is_null()) {
      for (const Json& f : j.at("Stack")) {
        m.Stack.push_back(StackFrame{f.value("Function", ""), f.value("File", ""),
                                     f.value("Line", std::int64_t{0})});
      }
    }
    if (j.contains("Tags") && !j.at("Tags").is_null()) m.Tags = j.at("Tags").get<std::vector<std::string>>();
    if (j.contains("Count")) m.Count = j.at("Count").get<std::int64_t>();
    text("Duration", m.Duration);
    text("Error", m.Error);
    return m;
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::Error(e.what()));
  }
}

std::chrono::nanoseconds Message::ToDuration() const {
  return durationtext::ParseDuration(Duration).value_or(std::chrono::nanoseconds(0));
}

std::string Message::StackAsString() const {
  if (Stack.empty()) return "no stack trace";
  std::string out;
  for (const StackFrame& f : Stack) out += fmt::format("{}\n   {}:{}\n\n", f.Function, f.File, f.Line);
  return out;
}

std::string Message::StackSha() const {
  const std::string text = StackAsString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace events
