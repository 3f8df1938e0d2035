// The JSON form of apps.txt.
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "pkg/jsonparse/jsonparse.h"
#include "update/windows/zarvoupdate/application/internal.h"
#include "update/windows/zarvoupdate/users/json.h"

namespace application {
namespace {

// The escapes that keep the text safe to embed in HTML, as the standard
// library of the application's own language writes them. The characters
// only ever occur inside strings, where an escape means the same.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (text.substr(i, 3) == "\xE2\x80\xA8") {
      out += "\\u2028";
      i += 2;
    } else if (text.substr(i, 3) == "\xE2\x80\xA9") {
      out += "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool Flag(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return false;
  return it->get<bool>();  // throws type_error for anything but a boolean
}

UIApplication DecodeEntry(const nlohmann::json& entry) {
  (void)entry.get_ref<const nlohmann::json::object_t&>();  // type_error unless an object
  UIApplication app;
  if (auto user = entry.find("User"); user != entry.end() && !user->is_null()) {
    app.user = std::make_shared<users::WindowsUser>(user->get<users::WindowsUser>());
  }
  app.was_active = Flag(entry, "WasActive");
  app.current = Flag(entry, "Current");
  return app;
}

}  // namespace

std::vector<UIApplication> Deduplicate(std::vector<UIApplication> apps) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (apps[i].user) last[apps[i].user->sid] = i;
  }
  std::vector<UIApplication> kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (apps[i].user && last[apps[i].user->sid] == i) kept.push_back(std::move(apps[i]));
  }
  return kept;
}

std::string EncodeApps(const std::vector<UIApplication>& apps) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& app : apps) {
    nlohmann::ordered_json entry;
    entry["User"] = app.user ? nlohmann::ordered_json(*app.user) : nlohmann::ordered_json(nullptr);
    entry["Client"] = nullptr;
    entry["WasActive"] = app.was_active;
    entry["Current"] = app.current;
    list.push_back(std::move(entry));
  }
  return EscapeHTML(list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) + "\n";
}

errors::Result<std::vector<UIApplication>> DecodeApps(std::string_view text) {
  nlohmann::json value;
  ZARVO_RETURN_IF_ERROR(jsonparse::ParseFirst(text, value));
  try {
    std::vector<UIApplication> apps;
    if (value.is_null()) return apps;
    for (const auto& entry : value.get_ref<const nlohmann::json::array_t&>()) {
      if (entry.is_null()) {
        apps.emplace_back();  // an absent entry: no user
        continue;
      }
      apps.push_back(DecodeEntry(entry));
    }
    return apps;
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::Error(e.what()));
  }
}

}  // namespace application
