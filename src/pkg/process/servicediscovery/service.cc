// The discovery record: its JSON form and its writer.
#include <span>

#include <nlohmann/json.hpp>

#include "pkg/jsonparse/jsonparse.h"
#include "pkg/process/servicediscovery/names.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/fs.h"

namespace servicediscovery {

namespace fs = platform::fs;
using internal::Lower;

namespace {

// True when `key` is `field` (written in lower case) with its letters A-Z in
// either case, as the record's keys are matched.
bool KeyIs(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Only A-Z are folded; other bytes are compared as they are, so "PID" matches "pid" but a
    // letter beyond ASCII has to be identical.
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
    if (c != field[i]) return false;
  }
  return true;
}

}  // namespace

std::string Service::path(std::string_view folder) const { return internal::Join(folder, Lower(name)); }

// The name is checked before it goes into a path, so "..\x" is refused before a file is opened.
// The file name is lower-cased, while the JSON keeps the caller's spelling.
errors::Status Service::save(std::string_view folder) const {
  if (auto ok = internal::CheckName(name); !ok) return ok;
  return SafeReplaceFile(path(folder), Encode(*this));
}

std::string Encode(const Service& service) {
  nlohmann::ordered_json j;
  j["Name"] = service.name;
  j["Pid"] = service.pid;
  // A zero port is left out, and Decode gives 0 when the key is missing, so the value survives the
  // round trip.
  if (service.port != 0) j["Port"] = service.port;
  return j.dump();
}

errors::Result<Service> Decode(std::string_view text) {
  auto fail = [](std::string_view why) { return errors::Failf("decode service record: {}", why); };
  nlohmann::json j;
  if (auto parsed = jsonparse::Parse(text, j); !parsed) return errors::Fail(parsed.error().Wrap("decode service record"));
  if (!j.is_object()) return fail("not an object");
  Service service;
  // Null counts as success and leaves the field at its default.
  auto integer = [](const nlohmann::json& v, std::int64_t& out) {
    // The parser holds non-negative numbers as unsigned, so 18446744073709551615 is refused here
    // where a plain conversion would turn it into -1. 1.5 is not an integer and fails too.
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
      out = v.get<std::int64_t>();
      return true;
    }
    return v.is_null();
  };
  // Keys match in either letter case and unknown ones are skipped. If both "Pid" and "pid" are
  // present, the later in the object's sorted order, "pid", wins.
  for (const auto& [key, value] : j.items()) {
    if (KeyIs(key, "name")) {
      if (value.is_string()) {
        service.name = value.get<std::string>();
      } else if (!value.is_null()) {
        return fail("Name is not a string");
      }
    } else if (KeyIs(key, "pid")) {
      if (!integer(value, service.pid)) return fail("Pid is not an integer");
    } else if (KeyIs(key, "port")) {
      if (!integer(value, service.port)) return fail("Port is not an integer");
    }
  }
  return service;
}

// Writes the new content beside the record and renames it into place at the end, so an error on
// the way leaves the old record as it was.
errors::Status SafeReplaceFile(std::string_view path, std::string_view data) {
  const std::string tmp = std::string(path) + ".tmp";
  // Truncating clears a longer leftover, whose tail would otherwise follow the new JSON.
  ZARVO_ASSIGN_OR_RETURN(auto file, fs::OpenFile(tmp, fs::kReadWrite | fs::kCreate | fs::kTruncate));
  auto written = file.WriteSome(std::as_bytes(std::span(data)));
  if (!written) {
    (void)file.Close();
    return errors::Fail(written.error());
  }
  // WriteSome may stop short without an error, as when 4096 of 10000 bytes fit; renaming then
  // would replace a good record with a cut one.
  if (*written != data.size()) {
    (void)file.Close();
    return errors::Failf("Invalid write: {} != {}", *written, data.size());
  }
  // The file is closed before the rename, because Windows can refuse to move a file that is still
  // open.
  if (auto closed = file.Close(); !closed) return closed;
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING: the old record stays in place
  // until the new one takes its name.
  return fs::Rename(tmp, path);
}

}  // namespace servicediscovery
