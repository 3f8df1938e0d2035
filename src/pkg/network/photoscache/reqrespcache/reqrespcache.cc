#include "pkg/network/photoscache/reqrespcache/reqrespcache.h"

namespace reqrespcache {

const errors::Error ErrCacheMiss("cache miss");

}  // namespace reqrespcache
