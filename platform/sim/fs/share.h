// Windows' share modes of open files, across every process of a machine.
// Simulation backend only.
//
// Each open handle marks what it does with the file (read, write) and what it
// does not share (read, write, delete) with read locks of its own open file
// description (fcntl OFD locks) on bytes far beyond any content: one byte per
// access a handle has, one per access a handle refuses to share. A lock of
// another description on such a byte is what a new open or a delete looks
// for; the kernel drops a handle's marks when its last descriptor closes,
// also when its process ends. Opens check and mark under a gate of the
// machine (an exclusive flock on state/shares/<n>, chosen by the file's
// device and inode), so that two opens that exclude each other never both
// pass. The marks are advisory: programs of the host that do not use the
// layer are not stopped, and files of a snapshot (which share their inode
// with the drive's files) take none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/fs.h"

namespace platform::sim {

// The accesses of a File's open flags (fs::OpenFlag): kShareRead for reading,
// kShareWrite for writing, appending or truncating.
[[nodiscard]] std::uint32_t AccessOf(std::uint32_t flags);

// Marks the open file `impl` as having `access` and sharing `share`
// (fs::ShareFlag bits) once no other open handle refuses that access and none
// has an access `share` refuses; false (nothing marked) otherwise. The marks
// are taken on impl.fd, or on a descriptor opened for reading beside it
// (impl.share_fd) when impl.fd cannot hold read locks. A file of a snapshot,
// or a descriptor for READ_CONTROL alone, is marked with nothing and passes.
[[nodiscard]] bool TakeShare(fs::File::Impl& impl, std::uint32_t access, std::uint32_t share);

// Whether an operation asking for `access` may act on the host file `host`
// now: no open handle (this process's included) refuses to share it. A file
// that cannot be opened passes.
[[nodiscard]] bool SharedWith(const std::filesystem::path& host, std::uint32_t access);

// Whether another handle than the open file `impl` refuses to share `access`
// on its file. A descriptor marked with nothing passes.
[[nodiscard]] bool OthersRefuse(const fs::File::Impl& impl, std::uint32_t access);

}  // namespace platform::sim
