// apps.txt: the users whose application is to be started again.
#include <random>
#include <string>

#include <fmt/format.h>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/application/internal.h"
#include "whitelabels/whitelabel.h"

namespace application {
namespace {

namespace fs = platform::fs;

constexpr std::string_view kFileName = "apps.txt";
constexpr std::string_view kAsideName = "apps.txt.bad";
constexpr int kNameAttempts = 16;

// The brand's ProgramData folder, reached without a link, taken back first
// by a run as SYSTEM or elevated.
errors::Result<fs::Folder> OpenFolder(const whitelabels::Whitelabel& wl) {
  return sharedfolder::UseBrandFolder(wl.ProgramDataPath());
}

// A new name beside apps.txt for this process alone: "apps.txt.<process
// id>.<16 hex digits>.<suffix>".
std::string PrivateName(std::string_view suffix) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}.{}.{:016x}.{}", kFileName, platform::process::GetCurrentProcessId(), random(), suffix);
}

// The whole content of the plain file `name` of `folder`, opened without
// following a link.
errors::Result<std::string> ReadEntry(const fs::Folder& folder, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto file, folder.OpenFile(name, fs::kRead));
  return files::ReadAll(file);
}

// Moves the list `name` that cannot be decoded out of the way (replacing an
// older one), so that the next save starts a new list instead of failing on
// it forever.
void MoveAside(const fs::Folder& folder, std::string_view name, const errors::Error& why) {
  const std::string path = folder.Name() + "\\" + std::string(kFileName);
  const std::string aside = folder.Name() + "\\" + std::string(kAsideName);
  if (auto moved = folder.Rename(name, folder, kAsideName, true); !moved) {
    logger::Printf("Warning: could not decode {} ({}) nor move it aside: {}", path, why, moved.error());
    return;
  }
  logger::Printf("Warning: could not decode {}, moved it to {}: {}", path, aside, why);
}

// Load in the open folder: a list that cannot be decoded is moved aside and
// read as empty.
errors::Result<std::vector<UIApplication>> LoadIn(const fs::Folder& folder) {
  ZARVO_ASSIGN_OR_RETURN(auto text, ReadEntry(folder, kFileName));
  auto apps = DecodeApps(text);
  if (apps) return Deduplicate(std::move(*apps));
  MoveAside(folder, kFileName, apps.error());
  return std::vector<UIApplication>{};
}

bool IsLink(const errors::Error& error) { return error.Code() == fs::kErrorReparsePointEncountered; }

}  // namespace

localpath::LPath GetAppsToStartFile(const whitelabels::Whitelabel& wl) { return wl.ProgramDataPath().Join("apps.txt"); }

errors::Result<std::vector<UIApplication>> Load(const whitelabels::Whitelabel& wl) {
  ZARVO_ASSIGN_OR_RETURN(auto folder, OpenFolder(wl));
  return LoadIn(folder);
}

errors::Result<Taken> Take(const whitelabels::Whitelabel& wl) {
  ZARVO_ASSIGN_OR_RETURN(auto folder, OpenFolder(wl));
  std::string name = PrivateName("taken");
  errors::Status renamed = folder.Rename(kFileName, folder, name);
  for (int attempt = 1; !renamed && platform::IsExist(renamed.error()) && attempt < kNameAttempts; ++attempt) {
    name = PrivateName("taken");
    renamed = folder.Rename(kFileName, folder, name);
  }
  if (!renamed) {
    if (platform::IsNotExist(renamed.error())) return errors::Fail(renamed.error());
    // This run may not take it away: read where it lies, and left there.
    ZARVO_ASSIGN_OR_RETURN(auto apps, LoadIn(folder));
    testhold::Reached(testhold::kAppsRead, folder.Name());
    return Taken{std::move(apps), "", renamed.error()};
  }
  auto text = ReadEntry(folder, name);
  if (!text) {
    // Nothing but a plain file is read; whatever else was taken goes, a link
    // as a link.
    if (auto removed = folder.RemoveTree(name); !removed) {
      logger::Printf("Warning: could not remove {}\\{}: {}", folder.Name(), name, removed.error());
    }
    return errors::Fail(text.error());
  }
  auto apps = DecodeApps(*text);
  if (!apps) {
    MoveAside(folder, name, apps.error());
    return Taken{};
  }
  testhold::Reached(testhold::kAppsRead, folder.Name());
  return Taken{Deduplicate(std::move(*apps)), std::move(name), std::nullopt};
}

errors::Status Discard(const whitelabels::Whitelabel& wl, const Taken& taken) {
  if (taken.name.empty()) return taken.left ? errors::Status(errors::Fail(*taken.left)) : errors::Status{};
  ZARVO_ASSIGN_OR_RETURN(auto folder, OpenFolder(wl));
  if (auto removed = folder.Remove(taken.name); !removed && !platform::IsNotExist(removed.error())) return removed;
  return {};
}

errors::Status WriteToFile(const whitelabels::Whitelabel& wl, std::vector<UIApplication> apps) {
  ZARVO_ASSIGN_OR_RETURN(auto folder, OpenFolder(wl));
  const std::string text = EncodeApps(Deduplicate(std::move(apps)));
  std::string name;
  errors::Result<fs::File> file = errors::Fail(errors::Error("no name tried"));
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    name = PrivateName("tmp");
    file = folder.OpenFile(name, fs::kReadWrite | fs::kCreate | fs::kExclusive);
    if (file || !platform::IsExist(file.error())) break;
  }
  if (!file) return errors::Fail(file.error());
  errors::Status written = file->Write(text);
  if (written) written = file->Sync();
  if (auto closed = file->Close(); written && !closed) written = closed;
  if (written) written = folder.Rename(name, folder, kFileName, true);
  if (!written) (void)folder.Remove(name);
  return written;
}

errors::Status SaveAll(const whitelabels::Whitelabel& wl, std::span<const UIApplication> new_apps) {
  auto folder = OpenFolder(wl);
  auto apps = folder ? LoadIn(*folder) : errors::Fail(folder.error());
  if (!apps) {
    if (folder && IsLink(apps.error())) {
      // Never read: removed as a link, and the list starts anew.
      ZARVO_RETURN_IF_ERROR(folder->Remove(kFileName));
      logger::Printf("Warning: {} is a link: removed", GetAppsToStartFile(wl));
    } else if (!platform::IsNotExist(apps.error())) {
      return errors::Fail(apps.error());
    }
    apps.emplace();
  }
  apps->insert(apps->end(), new_apps.begin(), new_apps.end());
  return WriteToFile(wl, std::move(*apps));
}

errors::Status Save(const whitelabels::Whitelabel& wl, const UIApplication& app) {
  return SaveAll(wl, std::span<const UIApplication>(&app, 1));
}

}  // namespace application
