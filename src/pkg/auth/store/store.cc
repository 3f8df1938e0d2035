#include "pkg/auth/store/store.h"

namespace store {

const errors::Error kErrNotFound = errors::Error::WithStack("not found");

}  // namespace store
