#include "update/windows/zarvoupdate/uninstall/uninstall.h"

namespace uninstall {

void Uninstall() {}

}  // namespace uninstall
