// ZarvoUpdate: installs, updates, repairs, maintains and removes the client.
// Every run performs one mode (see update/windows/zarvoupdate/entry).
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/entry/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  try {
    return entry::Main(args);
  } catch (const errors::Panic& panic) {
    // Only the start-up before the entry's recovery (the brand) gets here.
    fmt::print(stderr, "{}\n", panic.what());
    return 1;
  }
}
