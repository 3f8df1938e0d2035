#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"

namespace sysmutex {

errors::Result<std::unique_ptr<Mutex>> CreateSystemMutex(std::string_view) { return std::make_unique<Mutex>(); }
errors::Status AwaitSystemMutex(Mutex&) { return {}; }
errors::Status ReleaseSystemMutex(std::unique_ptr<Mutex>) { return {}; }

}  // namespace sysmutex
