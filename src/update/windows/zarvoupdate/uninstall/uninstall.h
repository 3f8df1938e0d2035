// The `uninstall` mode: removes the desktop client from the machine (startup
// entries, shell extension and shell folder, running applications and
// daemon, the shadow-copy service's run, the downloaded builds, the scheduled
// tasks, the install folder at the next boot, the brand's registry roots and
// every profile's brand folder under AppData\Roaming).
#pragma once

namespace uninstall {

// Runs every step in order; a failing step is logged and the next follows.
// Never fails.
void Uninstall();

}  // namespace uninstall
