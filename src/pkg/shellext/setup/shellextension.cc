// The registry paths of one entry.
#include "pkg/shellext/setup/setup.h"

namespace setup {
namespace {

// Builds the registry paths of one entry as plain text, without touching the registry or adding a
// root. The class paths build on one another, so they all take their braces from UUIDValue; the
// overlay and handler paths depend on the name alone.
constexpr std::string_view kOverlays =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

std::string Handler(std::string_view prefix, const std::string& name) {
  return std::string(prefix) + "\\shellex\\ContextMenuHandlers\\" + name;
}

}  // namespace

std::string ShellExtension::UUIDValue() const {
  std::string out;
  // Each brace is tested by itself, so "{A-B" gains only the closing one.
  if (!uuid.starts_with('{')) out += '{';
  out += uuid;
  if (!uuid.ends_with('}')) out += '}';
  return out;
}

std::string ShellExtension::CLSIDPath() const { return "CLSID\\" + UUIDValue(); }
std::string ShellExtension::InProcServer32Path() const { return CLSIDPath() + "\\InProcServer32"; }
std::string ShellExtension::ShellIconOverlayIdentifierPath() const {
  // Windows takes overlay handlers in name order and uses only a limited number, so leading blanks
  // move this one forward.
  return std::string(kOverlays) + "    " + name;
}
std::string ShellExtension::ContextMenuHandlerPath1() const { return Handler("*", name); }
std::string ShellExtension::ContextMenuHandlerPath2() const { return Handler("Directory\\Background", name); }
std::string ShellExtension::ContextMenuHandlerPath3() const { return Handler("Directory", name); }
std::string ShellExtension::ContextMenuHandlerPath4() const { return Handler("*", name); }
std::string ShellExtension::ContextMenuHandlerPath5() const { return Handler("Directory", name); }
std::string ShellExtension::ContextMenuHandlerPath6() const { return Handler("Directory\\Background", name); }

}  // namespace setup
