/*
 * A function-local static holds the error, so concurrent first calls still construct it once.
 */
#include "pkg/network/photoscache/photoscache.h"

#include <string>

namespace photoscache {

const errors::Error& ErrBrokenEventStream() {
  static const errors::Error kError{std::string(kBrokenEventStreamText)};
  return kError;
}

}  // namespace photoscache
