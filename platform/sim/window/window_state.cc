// The machine's records of windows and of its display.
#include "window/window_state.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "platform/win32_error.h"

namespace platform::window::state {

namespace stdfs = std::filesystem;
using control::WindowState;
using errors::Fail;

// Defines where window and display records lie, how they look as JSON and how they are written and
// read. The window code and its outside controller both go through these functions, so they agree
// on paths and keys. ToJson and FromJson must change together, because FromJson refuses a record
// that lacks a required key. WriteJson replaces files by rename, since other processes may be
// reading them at that moment.
stdfs::path Folder(const stdfs::path& root) { return root / "state" / "windows"; }
// The ".json" ending matters: ListWindows picks out records by it.
stdfs::path RecordFile(const stdfs::path& root, Hwnd id) { return Folder(root) / fmt::format("{}.json", id); }
stdfs::path CloseRequestFile(const stdfs::path& root, Hwnd id) { return Folder(root) / fmt::format("{}.close", id); }
stdfs::path FailNextFile(const stdfs::path& root) { return Folder(root) / "fail-next-create"; }
// Lies beside the windows folder, not in it, so ListWindows does not take it for a window record.
stdfs::path DisplayFile(const stdfs::path& root) { return root / "state" / "display.json"; }

nlohmann::json ToJson(const WindowState& w) {
  // The three optional parts start as null and are filled in below, so the keys are present
  // whether or not a part is set.
  nlohmann::json j = {{"id", w.id},           {"pid", w.pid},         {"title", w.title},
                      {"tooltip", w.tooltip}, {"width", w.width},     {"height", w.height},
                      {"visible", w.visible}, {"foreground", w.foreground}, {"active", w.active},
                      {"open", w.open},       {"bounds", nullptr},    {"label", nullptr},
                      {"bar", nullptr}};
  if (w.bounds) {
    j["bounds"] = {{"x", w.bounds->x}, {"y", w.bounds->y}, {"width", w.bounds->width}, {"height", w.bounds->height}};
  }
  if (w.label) j["label"] = *w.label;
  if (w.bar) j["bar"] = {{"min", w.bar->min}, {"max", w.bar->max}, {"pos", w.bar->pos}};
  return j;
}

namespace {

// Reads j[key] as T into `out`; false when missing or of another type.
template <typename T>
bool Get(const nlohmann::json& j, const char* key, T& out) {
  // On a value that is not an object, find returns end, so a nested part of the wrong kind fails
  // here without throwing.
  auto it = j.find(key);
  if (it == j.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    // Tested before get, which would turn 1.5 into 1 instead of failing.
    if (!it->is_number_integer()) return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

errors::Result<WindowState> FromJson(const nlohmann::json& j) {
  WindowState w;
  auto bad = [] { return Fail(Win32Error(kErrorInvalidData).Wrap("window record")); };
  // Also catches the discarded value of a failed parse, so callers can pass the parser's result
  // unchecked.
  if (!j.is_object()) return bad();
  if (!Get(j, "id", w.id) || !Get(j, "pid", w.pid) || !Get(j, "title", w.title) || !Get(j, "tooltip", w.tooltip) ||
      !Get(j, "width", w.width) || !Get(j, "height", w.height) || !Get(j, "visible", w.visible) ||
      !Get(j, "foreground", w.foreground) || !Get(j, "active", w.active) || !Get(j, "open", w.open)) {
    return bad();
  }
  // A missing key and null both mean not set, but bounds that are present must be complete: {"x":
  // 1} alone fails the whole record.
  if (auto b = j.find("bounds"); b != j.end() && !b->is_null()) {
    control::Bounds bounds;
    if (!Get(*b, "x", bounds.x) || !Get(*b, "y", bounds.y) || !Get(*b, "width", bounds.width) ||
        !Get(*b, "height", bounds.height)) {
      return bad();
    }
    w.bounds = bounds;
  }
  if (auto l = j.find("label"); l != j.end() && !l->is_null()) {
    if (!l->is_string()) return bad();
    w.label = l->get<std::string>();
  }
  if (auto b = j.find("bar"); b != j.end() && !b->is_null()) {
    control::Bar bar;
    if (!Get(*b, "min", bar.min) || !Get(*b, "max", bar.max) || !Get(*b, "pos", bar.pos)) return bad();
    w.bar = bar;
  }
  return w;
}

errors::Status WriteJson(const stdfs::path& file, const nlohmann::json& j) {
  std::error_code ec;
  // The error is not examined here; without the folder the stream below cannot open, and the flush
  // check reports it.
  stdfs::create_directories(file.parent_path(), ec);
  stdfs::path tmp = file.string() + ".tmp";
  {
    // The inner block closes the stream before the rename, so the complete file is what gets moved
    // into place.
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump();
    if (!out.flush()) return Fail(errors::Errorf("write {}", tmp.string()));
  }
  stdfs::rename(tmp, file, ec);
  if (ec) return Fail(errors::Errorf("write {}: {}", file.string(), ec.message()));
  return {};
}

control::Display ReadDisplay(const stdfs::path& root) {
  control::Display display;
  std::ifstream in(DisplayFile(root));
  if (!in) return display;
  auto j = nlohmann::json::parse(in, nullptr, false);
  // Read into a second object so that a partial record is not mixed with defaults: with only
  // "width" present, `read` is dropped and the untouched defaults are returned.
  control::Display read;
  if (!j.is_object() || !Get(j, "width", read.width) || !Get(j, "height", read.height) || !Get(j, "dpi", read.dpi)) {
    return display;
  }
  return read;
}

}  // namespace platform::window::state
