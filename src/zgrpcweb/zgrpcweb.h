// Start-up value of the gRPC-web framing module.
#pragma once

#include <memory_resource>

namespace zgrpcweb {

// The pool the framing takes its buffers from. gRPC C++ keeps no buffer pool
// of its own to share, so this is the C++ run time's default memory resource
// as it stood at start-up (never null).
extern std::pmr::memory_resource* const kMemPool;

}  // namespace zgrpcweb
