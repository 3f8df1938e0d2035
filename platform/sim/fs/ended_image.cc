/*
 * Repeats an open that fails with ETXTBSY, pausing 5 ms between tries, while a scan of /proc finds
 * no process running the file. The scan is made anew after each failure, so a program started
 * meanwhile ends the waiting. Other errors and successes go straight back to the caller.
 */
#include "fs/ended_image.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace platform::sim {
namespace {

// Whether a process of the host still runs the file (device, inode): its
// /proc/<pid>/exe leads there. An ended process has none.
bool RunByLiveProcess(dev_t device, ino_t inode) {
  DIR* proc = ::opendir("/proc");
  // If /proc can't be read, the file counts as running, which ends the waiting.
  if (proc == nullptr) return true;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
    struct stat st {};
    const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
    if (::stat(exe.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

int OpenPastEndedImages(const std::function<int()>& open, const std::function<int(struct stat*)>& stat_file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    const int fd = open();
    if (fd >= 0 || errno != ETXTBSY) return fd;
    struct stat st {};
    if (stat_file(&st) != 0 || RunByLiveProcess(st.st_dev, st.st_ino) ||
        std::chrono::steady_clock::now() >= deadline) {
      // The calls since the failed open may have changed errno.
      errno = ETXTBSY;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace platform::sim
