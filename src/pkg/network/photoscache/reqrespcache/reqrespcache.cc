/*
 * Defines the cache-miss error; the header's extern declaration gives this const external linkage.
 */
#include "pkg/network/photoscache/reqrespcache/reqrespcache.h"

namespace reqrespcache {

const errors::Error kErrCacheMiss("cache miss");

}  // namespace reqrespcache
