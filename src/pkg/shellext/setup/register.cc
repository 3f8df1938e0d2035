// Writing an entry's registration, and undoing a call's registrations when
// one of them fails.
#include <functional>

#include "pkg/shellext/setup/setup.h"
#include "platform/registry.h"

namespace setup {
namespace {

namespace reg = platform::registry;

// Writes each entry's class, icon and handler keys and takes them back when a later step fails.
// Register copies its arguments into one Config and leads every entry through the class step, the
// icon step, and then either the overlay or the context-menu step. Each step returns at its first
// registry error. Once a step that has an inverse succeeds, that inverse joins a list, and a
// failure runs the list backwards before the error goes out. The class step has to come before the
// icon step, because its inverse also deletes the icon key.
constexpr std::string_view kApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// Windows does not load a shell extension whose class identifier is a value name here, so
// RegisterContextMenu deletes a Modern entry's value.
constexpr std::string_view kBlocked = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";

// An existing key is opened with its contents kept, so registering a second time overwrites values
// instead of failing.
errors::Result<reg::Key> CreateOrOpen(reg::Root root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto created, reg::Key::CreateKey(root, path, reg::KEY_ALL_ACCESS));
  // The key is a member of the pair, which a plain return would not move by itself, so it is moved
  // out.
  return std::move(created.first);
}

// <root>\<path> created or opened, its value `name` set to `text`, closed.
errors::Status SetValue(reg::Root root, std::string_view path, std::string_view name, std::string_view text) {
  ZARVO_ASSIGN_OR_RETURN(auto key, CreateOrOpen(root, path));
  return key.SetStringValue(name, text);
}

// A handler key traced and given G as its default value.
errors::Status SetHandler(const Config& config, reg::Root root, const std::string& path, const std::string& g) {
  // Traced before the write, so the line is there even when the write fails.
  config.tracer->Println(root == reg::HKCR ? "Setting HKCR " : "Setting HKCU ", path, "=>", g);
  return SetValue(root, path, "", g);
}

}  // namespace

errors::Status RegisterCOM(const Config& config, const ShellExtension& entry) {
  if (entry.uuid.empty()) return {};
  trace::Tracer& t = *config.tracer;
  const std::string dll = config.dllpath.ToFilesystemPath();
  {
    const std::string path = entry.CLSIDPath();
    ZARVO_ASSIGN_OR_RETURN(auto key, CreateOrOpen(reg::HKCR, path));
    // Traced only after the key exists; a denied creation leaves no line.
    t.Println("Created HKCR ", path);
    ZARVO_RETURN_IF_ERROR(key.SetStringValue("", entry.name));
    t.Println(" set default=", entry.name);
  }
  const std::string path = entry.InProcServer32Path();
  ZARVO_ASSIGN_OR_RETURN(auto key, CreateOrOpen(reg::HKCR, path));
  t.Println("Created HKCR ", path);
  ZARVO_RETURN_IF_ERROR(key.SetStringValue("", dll));
  t.Println(" set default=", dll);
  ZARVO_RETURN_IF_ERROR(key.SetStringValue("ThreadingModel", "Apartment"));
  t.Println(" set ThreadingModel=Appartment");
  return {};
}

errors::Status RegisterDLLIcon(const Config& config, const ShellExtension& entry) {
  if (entry.uuid.empty()) return {};
  const std::string path = entry.CLSIDPath() + "\\DefaultIcon";
  config.tracer->Println("Setting HKCR", path);
  ZARVO_ASSIGN_OR_RETURN(auto key, CreateOrOpen(reg::HKCR, path));
  const std::string icon = config.dllpath.ToFilesystemPath() + ",0";
  config.tracer->Println("Setting default icon path:", icon);
  return key.SetStringValue("", icon);
}

errors::Status RegisterIconOverlay(const Config& /*config*/, const ShellExtension& entry) {
  if (entry.uuid.empty()) return {};
  return SetValue(reg::HKLM, entry.ShellIconOverlayIdentifierPath(), "", entry.UUIDValue());
}

errors::Status RegisterContextMenu(const Config& config, const ShellExtension& entry) {
  if (entry.uuid.empty()) return {};
  trace::Tracer& t = *config.tracer;
  const std::string g = entry.UUIDValue();
  // These five lines announce handlers up front and SetHandler traces each write again; a full run
  // gives 5 + 6 = 11 lines.
  t.Println("Setting HKCR ", entry.ContextMenuHandlerPath1(), "=>", g);
  t.Println("Setting HKCR ", entry.ContextMenuHandlerPath2(), "=>", g);
  t.Println("Setting HKCR ", entry.ContextMenuHandlerPath3(), "=>", g);
  t.Println("Setting HKCU ", entry.ContextMenuHandlerPath4(), "=>", g);
  t.Println("Setting HKCU ", entry.ContextMenuHandlerPath5(), "=>", g);

  for (const auto& path : {entry.ContextMenuHandlerPath1(), entry.ContextMenuHandlerPath2(),
                           entry.ContextMenuHandlerPath3()}) {
    ZARVO_RETURN_IF_ERROR(SetHandler(config, reg::HKCR, path, g));
  }
  for (const auto& path : {entry.ContextMenuHandlerPath4(), entry.ContextMenuHandlerPath5(),
                           entry.ContextMenuHandlerPath6()}) {
    ZARVO_RETURN_IF_ERROR(SetHandler(config, reg::HKCU, path, g));
  }
  if (entry.name.find("ContextMenu") != std::string::npos) {
    ZARVO_RETURN_IF_ERROR(SetValue(reg::HKLM, kApproved, g, entry.name));
  }
  if (entry.name.find("Modern") != std::string::npos) {
    // Only the key's existence counts, so no value is set and the opened key is dropped at once.
    ZARVO_RETURN_IF_ERROR(CreateOrOpen(reg::HKCR, entry.CLSIDPath() + std::string(kModernCategory)));
    if (auto blocked = reg::Key::OpenKey(reg::HKLM, kBlocked, reg::KEY_ALL_ACCESS)) {
      (void)blocked->DeleteValue(g);
    }
    for (const auto& path : {entry.ContextMenuHandlerPath1(), entry.ContextMenuHandlerPath3(),
                             entry.ContextMenuHandlerPath2()}) {
      ZARVO_RETURN_IF_ERROR(SetValue(reg::HKCR, path, "", g));
    }
    // UnRegisterContextMenu has no deletion for this key, so it outlives both rollback and
    // removal.
    ZARVO_RETURN_IF_ERROR(
        SetValue(reg::HKCR, "AllFileSystemObjects\\shellex\\ContextMenuHandlers\\" + entry.name, "", g));
  }
  return {};
}

errors::Status Register(const localpath::LPath& dllpath, const std::vector<ShellExtension>& entries,
                        trace::Tracer& tracer) {
  // The undo list points into this copy's entries, so the vector must not change while Register
  // runs.
  const Config config{dllpath, entries, &tracer};
  struct Undo {
    const char* label;
    void (*run)(const Config&, const ShellExtension&);
    const ShellExtension* entry;
  };
  std::vector<Undo> undo;
  auto failed = [&](const errors::Error& error) -> errors::Status {
    // Backwards: when the second of two overlay entries fails at its overlay key, its class goes
    // first, then the first entry's overlay, then the first entry's class.
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
      tracer.Println(step->label, error);
      step->run(config, *step->entry);
    }
    return errors::Fail(error);
  };

  for (const ShellExtension& entry : config.shell_extensions) {
    if (entry.uuid.empty()) continue;
    if (auto done = RegisterCOM(config, entry); !done) return failed(done.error());
    // Pushed before the icon step, so an icon failure removes this entry's class as well.
    undo.push_back({"removing com object after error:", &UnRegisterCOM, &entry});
    if (auto done = RegisterDLLIcon(config, entry); !done) return failed(done.error());
    if (entry.overlay_icon) {
      if (auto done = RegisterIconOverlay(config, entry); !done) return failed(done.error());
      undo.push_back({"removing overlayicon after error:", &UnRegisterIconOverlay, &entry});
    } else {
      if (auto done = RegisterContextMenu(config, entry); !done) return failed(done.error());
      undo.push_back({"removing contextmenu after error:", &UnRegisterContextMenu, &entry});
    }
  }
  return {};
}

}  // namespace setup
