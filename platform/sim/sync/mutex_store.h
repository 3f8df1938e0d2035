// Where the simulated machine keeps its named mutexes, and what a handle
// holds in a process. Simulation backend only.
//
// One folder per mutex: <root>/state/mutexes/<session>/<encoded name>/ with
//   guard          locked (exclusive) while a process creates or opens a handle
//   handles        locked (shared) by every process holding a handle: the
//                  mutex exists while anyone holds that lock
//   owner          locked (exclusive) by the owning process, whose id it
//                  holds; the id is removed on release, so an id found by the
//                  next owner tells an abandoned mutex from a free one
//   security.json  the descriptor ({"sddl": "<SDDL text>"})
// The kernel drops a process's locks when it ends, which is what abandons a
// mutex. Files of a mutex nobody holds are reset by its next creator.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/errors/errors.h"
#include "platform/sync.h"

namespace platform::sync::internal {

// Where a name lives: the session of its namespace and the name without
// prefix. Errors as CreateMutex gives them for the name.
struct ObjectName {
  std::uint32_t session = 0;
  std::string name;
};
[[nodiscard]] errors::Result<ObjectName> ParseName(std::string_view name, std::uint32_t caller_session);

// The mutex's folder below the machine root (the name encoded as one host
// file name, letter case kept).
[[nodiscard]] std::filesystem::path MutexFolder(const std::filesystem::path& root, const ObjectName& name);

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
