/*
 * Deletes the settings keys first and touches the database only if that succeeded.
 */
#include "pkg/winnotificationdb/internal.h"
#include "pkg/winnotificationdb/winnotificationdb.h"

namespace winnotificationdb {

errors::Status PurgeOld() {
  ZARVO_RETURN_IF_ERROR(internal::PurgeSettings());
  return internal::PurgeDatabase();
}

}  // namespace winnotificationdb
