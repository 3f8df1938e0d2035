#include "update/windows/zarvoupdate/protocolproxy/protocolproxy.h"

namespace protocolproxy {

errors::Status DoProtocolProxy(std::string_view) { return errors::Failf("protocolproxy: not built yet"); }

}  // namespace protocolproxy
