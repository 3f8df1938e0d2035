// Reading the records from JSON: keys match field names without regard to
// letter case, unknown keys are skipped, missing or null keys leave a field as
// it was.
#include <limits>

#include <nlohmann/json.hpp>

#include "pkg/jsonparse/jsonparse.h"
#include "tavrilon/core/json.h"

namespace tavrilon::core {

namespace {

// Keeps the document's member order, so that a later duplicate key wins.
using Json = nlohmann::ordered_json;
using errors::Status;

// Folds the ASCII letters A to Z alone, so "filename" matches "FileName" while other bytes must be
// equal. The length test comes first because the loop indexes both texts by one counter.
bool KeyIs(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(key[i]) != lower(field[i])) return false;
  }
  return true;
}

// Names the JSON kind found, not its value, as in "json: cannot read string into FileRepr.Size".
std::unexpected<errors::Error> TypeError(const Json& value, std::string_view where) {
  return errors::Failf("json: cannot read {} into {}", value.type_name(), where);
}

Status Read(const Json& v, std::int64_t& out, std::string_view where) {
  if (v.is_null()) return {};
  // nlohmann counts unsigned numbers as integers too; the second test leaves the signed ones,
  // which fit the target without a range check.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 is the largest number accepted; one more would turn negative in the
    // cast, so it is refused.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return {};
    }
    return errors::Failf("json: number {} overflows {}", u, where);
  }
  // Decided by the stored kind, not by the value: a float holding 5.0 is refused just as 1.5 is.
  if (v.is_number_float()) return errors::Failf("json: number {} is not a whole number for {}", v.dump(), where);
  return TypeError(v, where);
}

Status Read(const Json& v, std::string& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, where);
  // get_ref needs the string check above, since it throws on another kind and readers report
  // errors through Status.
  out = v.get_ref<const std::string&>();
  return {};
}

// Goes through a 64-bit integer that starts as the current type, so a null or a failed read writes
// the old type back. The number is not compared with the named enumerators.
Status Read(const Json& v, ChannelType& out, std::string_view where) {
  auto value = static_cast<std::int64_t>(out);
  Status s = Read(v, value, where);
  out = static_cast<ChannelType>(value);
  return s;
}

// Calls member(key, value) for every member of an object, in document order,
// until one fails.
template <typename F>
Status ReadObject(const Json& v, std::string_view where, F&& member) {
  // A null object succeeds without a call to `member`, so a nested record keeps its fields, as
  // does a whole document that is just null.
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, where);
  // "Size" and "size" are different members to the parser but the same field to KeyIs. Both reach
  // the callback, and the one further down the document is read last.
  for (const auto& [key, value] : v.items()) {
    if (Status s = member(key, value); !s) return s;
  }
  return {};
}

// `where` names the place that holds the version and serves only when the value is not an object
// ("BuildRepr.Version"). Errors inside it say "Version.Major" and so on, whichever record it sits
// in.
Status Read(const Json& v, Version& out, std::string_view where) {
  return ReadObject(v, where, [&](std::string_view key, const Json& value) -> Status {
    if (KeyIs(key, "Major")) return Read(value, out.major, "Version.Major");
    if (KeyIs(key, "Minor")) return Read(value, out.minor, "Version.Minor");
    if (KeyIs(key, "Hotfix")) return Read(value, out.hotfix, "Version.Hotfix");
    if (KeyIs(key, "Build")) return Read(value, out.build, "Version.Build");
    // An unknown key must count as success, or ReadObject would stop and leave the members after
    // it unread.
    return {};
  });
}

Status Read(const Json& v, FileRepr& out, std::string_view where) {
  return ReadObject(v, where, [&](std::string_view key, const Json& value) -> Status {
    if (KeyIs(key, "Sha256")) return Read(value, out.sha256, "FileRepr.Sha256");
    if (KeyIs(key, "Size")) return Read(value, out.size, "FileRepr.Size");
    if (KeyIs(key, "Path")) return Read(value, out.path, "FileRepr.Path");
    if (KeyIs(key, "FileName")) return Read(value, out.file_name, "FileRepr.FileName");
    return {};
  });
}

// Unlike the scalar readers, an explicit null changes the target: it drops a list that was there.
// A missing key never gets here, so a reused record keeps its old list.
Status Read(const Json& v, FileList& out, std::string_view where) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return TypeError(v, where);
  // Starts a new list, so a second "Files" member replaces the first instead of adding to it.
  // Nested objects differ: they are read over the existing fields.
  out.emplace();
  out->reserve(v.size());
  for (const Json& element : v) {
    // Reads the element in place. On an error the list keeps the earlier files plus this one,
    // partly filled; a null element stays as a default FileRepr.
    Status s = Read(element, out->emplace_back(), "FileRepr");
    if (!s) return s;
  }
  return {};
}

Status Read(const Json& v, Whitelabel& out, std::string_view where) {
  return ReadObject(v, where, [&](std::string_view key, const Json& value) -> Status {
    if (KeyIs(key, "Id")) return Read(value, out.id, "Whitelabel.Id");
    if (KeyIs(key, "Name")) return Read(value, out.name, "Whitelabel.Name");
    return {};
  });
}

// The type of the target field picks the Read overload: Type goes through the ChannelType one,
// Whitelabel and Version through their object readers.
Status Read(const Json& v, Channel& out, std::string_view where) {
  return ReadObject(v, where, [&](std::string_view key, const Json& value) -> Status {
    if (KeyIs(key, "Id")) return Read(value, out.id, "Channel.Id");
    if (KeyIs(key, "Whitelabel")) return Read(value, out.whitelabel, "Channel.Whitelabel");
    if (KeyIs(key, "Name")) return Read(value, out.name, "Channel.Name");
    if (KeyIs(key, "Type")) return Read(value, out.type, "Channel.Type");
    if (KeyIs(key, "LatestVersion")) return Read(value, out.latest_version, "Channel.LatestVersion");
    if (KeyIs(key, "Pipe")) return Read(value, out.pipe, "Channel.Pipe");
    if (KeyIs(key, "Version")) return Read(value, out.version, "Channel.Version");
    return {};
  });
}

// Whitelabel and Channel are plain texts here, while BootstrapperRepr nests a full Channel object.
// An object given for Channel fails with "json: cannot read object into BuildRepr.Channel".
Status Read(const Json& v, BuildRepr& out, std::string_view where) {
  return ReadObject(v, where, [&](std::string_view key, const Json& value) -> Status {
    if (KeyIs(key, "Version")) return Read(value, out.version, "BuildRepr.Version");
    if (KeyIs(key, "Whitelabel")) return Read(value, out.whitelabel, "BuildRepr.Whitelabel");
    if (KeyIs(key, "Channel")) return Read(value, out.channel, "BuildRepr.Channel");
    if (KeyIs(key, "Files")) return Read(value, out.files, "BuildRepr.Files");
    if (KeyIs(key, "Sha256")) return Read(value, out.sha256, "BuildRepr.Sha256");
    return {};
  });
}

Status Read(const Json& v, BootstrapperRepr& out, std::string_view where) {
  return ReadObject(v, where, [&](std::string_view key, const Json& value) -> Status {
    if (KeyIs(key, "Id")) return Read(value, out.id, "BootstrapperRepr.Id");
    if (KeyIs(key, "Version")) return Read(value, out.version, "BootstrapperRepr.Version");
    if (KeyIs(key, "Channel")) return Read(value, out.channel, "BootstrapperRepr.Channel");
    if (KeyIs(key, "Files")) return Read(value, out.files, "BootstrapperRepr.Files");
    if (KeyIs(key, "Sha256")) return Read(value, out.sha256, "BootstrapperRepr.Sha256");
    return {};
  });
}

// Parses the whole text before touching `out`, so a syntax error leaves the record unchanged. A
// type error comes up during the later walk, when earlier members are already stored.
template <typename T>
Status ReadText(std::string_view text, T& out, std::string_view what) {
  Json document;
  if (auto parsed = jsonparse::Parse(text, document); !parsed) {
    // The library's texts begin with "[json.exception.<kind>.<id>] ".
    std::string_view message = parsed.error().Message();
    // Errors that lack the library's prefix go back to the caller as they are; the others swap
    // that prefix for "json: ".
    if (!message.starts_with("[json.exception.")) return parsed;
    if (auto end = message.find("] "); end != message.npos) message.remove_prefix(end + 2);
    return errors::Failf("json: {}", message);
  }
  return Read(document, out, what);
}

}  // namespace

// The name passed by each overload shows up when the top-level value has the wrong kind: "[1]"
// read as a build gives "json: cannot read array into BuildRepr".
Status ReadJson(std::string_view text, Version& out) { return ReadText(text, out, "Version"); }
Status ReadJson(std::string_view text, FileRepr& out) { return ReadText(text, out, "FileRepr"); }
Status ReadJson(std::string_view text, Channel& out) { return ReadText(text, out, "Channel"); }
Status ReadJson(std::string_view text, BuildRepr& out) { return ReadText(text, out, "BuildRepr"); }
Status ReadJson(std::string_view text, BootstrapperRepr& out) {
  return ReadText(text, out, "BootstrapperRepr");
}

}  // namespace tavrilon::core
