#include "update/windows/zarvoupdate/maintenance/maintenance.h"

namespace maintenance {

Outcome Maintenance(bool, int, const tavrilon::core::Channel&) {
  return {false, errors::Failf("maintenance: not built yet")};
}

}  // namespace maintenance
