/*
 * Copies the default resource's pointer once; later std::pmr::set_default_resource calls do not
 * change it.
 */
#include "zgrpcweb/zgrpcweb.h"

namespace zgrpcweb {

std::pmr::memory_resource* const kMemPool = std::pmr::get_default_resource();

}  // namespace zgrpcweb
