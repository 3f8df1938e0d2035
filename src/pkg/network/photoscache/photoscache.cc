#include "pkg/network/photoscache/photoscache.h"

#include <string>

namespace photoscache {

const errors::Error& ErrBrokenEventStream() {
  static const errors::Error error{std::string(kBrokenEventStreamText)};
  return error;
}

}  // namespace photoscache
