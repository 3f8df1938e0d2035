#include "pkg/auth/store/store.h"

namespace store {

const errors::Error ErrNotFound = errors::Error::WithStack("not found");

}  // namespace store
