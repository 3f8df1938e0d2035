// Where the simulated machine keeps its named mutexes and private
// namespaces, and what a handle holds in a process. Simulation backend only.
//
// A mutex is an object folder (object_files.h) named "m-<encoded name>" in
// the folder of its namespace:
//   <root>/state/mutexes/<session>/           a session's namespace
//   <root>/state/namespaces/<boundary>/mutexes/  a private namespace's
// with, besides the object's files,
//   owner          locked (exclusive) by the owning process, whose id it
//                  holds; the id is removed on release, so an id found by the
//                  next owner tells an abandoned mutex from a free one
// A private namespace is the object folder <root>/state/namespaces/<encoded
// boundary name and SIDs>/, with boundary.json telling its boundary. The
// kernel drops a process's locks when it ends, which is what abandons a
// mutex. The descriptor and owner of a mutex nobody holds are reset by its
// next creator.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/errors/errors.h"
#include "platform/sync.h"

namespace platform::sync::internal {

// Where a name lives: the folder of its namespace below the machine root,
// and the name without prefix. Errors as CreateMutex gives them for the name.
struct ObjectName {
  std::filesystem::path space;
  std::string name;
};
[[nodiscard]] errors::Result<ObjectName> ParseName(std::string_view name, std::uint32_t caller_session);

// `prefix` and `text` as one host file name: letters, digits, '-' and '_'
// kept, every other byte as %XX; a long result shortened and ended with a
// hash of the whole text.
[[nodiscard]] std::string EncodeName(std::string_view prefix, std::string_view text);

// The folder (below the machine root) of the private namespace that a handle
// of this process holds open under `alias`, the one opened last when several
// are; nullopt when none is.
[[nodiscard]] std::optional<std::filesystem::path> NamespaceOfAlias(std::string_view alias);

}  // namespace platform::sync::internal

namespace platform::sync {

// The mutex as one process holds it: shared by every handle of this process
// to the same mutex, as the kernel object is.
struct Mutex::Impl {
  Impl(int handles_fd, int owner_fd) : handles_fd(handles_fd), owner_fd(owner_fd) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();  // closes the files: drops the handle and, when owned, abandons

  const int handles_fd;
  const int owner_fd;

  std::mutex mu;
  std::condition_variable changed;
  std::thread::id owner;  // the owning thread of this process, if any
  std::uint32_t count = 0;
  bool taking = false;  // a thread of this process is taking the host lock
};

}  // namespace platform::sync
