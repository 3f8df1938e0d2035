#include "update/windows/zarvoupdate/install/install.h"

namespace install {

errors::Status InitInstall(int) { return errors::Failf("install: not built yet"); }
std::optional<tavrilon::core::Version> IsInstalled() { return std::nullopt; }
errors::Status DoInstall(bool) { return errors::Failf("install: not built yet"); }

}  // namespace install
