/*
 * Acquire takes a handle out of the deque and Release puts it back at the front, so a search from
 * the front finds the newest match. Creating a handle, and closing surplus ones, happens outside
 * the mutex.
 */
#include "pkg/network/httputil/handle_pool.h"

#include <curl/curl.h>

#include <vector>

namespace httputil {

HandlePool::~HandlePool() {
  for (Idle& i : idle_) curl_easy_cleanup(i.handle);
}

CURL* HandlePool::Acquire(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->key == key) {
        CURL* h = it->handle;
        idle_.erase(it);
        return h;
      }
    }
  }
  return curl_easy_init();
}

void HandlePool::Release(const std::string& key, CURL* handle) {
  std::vector<CURL*> closing;
  {
    std::lock_guard lock(mu_);
    idle_.push_front(Idle{key, handle});
    std::size_t same = 0;
    for (auto it = idle_.begin(); it != idle_.end();) {
      // With a limit of 2, the third match makes `same` 3 and is closed; a limit of 0 closes even
      // the handle just added.
      if (it->key == key && ++same > max_per_host_) {
        closing.push_back(it->handle);
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    while (idle_.size() > max_idle_) {
      closing.push_back(idle_.back().handle);
      idle_.pop_back();
    }
  }
  for (CURL* h : closing) curl_easy_cleanup(h);
}

std::size_t HandlePool::IdleCount() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace httputil
