#include "pkg/network/zftp/hls_variant.h"

#include <re2/re2.h>

#include "base/errors/errors.h"

namespace zftp {

// Made in this order at start-up.
const re2::RE2 kHlsResolutionRe(R"(RESOLUTION=\d+x(\d+))");
const re2::RE2 kHlsBandwidthRe(R"((?:^|[,:])BANDWIDTH=(\d+))");
const re2::RE2 kHlsAvgBandwidthRe(R"(AVERAGE-BANDWIDTH=(\d+))");

namespace {

// The expressions are fixed: one that does not compile is a broken build, and
// the panic stops the program's start.
bool CheckCompiled() {
  for (const re2::RE2* re : {&kHlsResolutionRe, &kHlsBandwidthRe, &kHlsAvgBandwidthRe}) {
    if (!re->ok()) errors::Panicf("HLS expression {}: {}", re->pattern(), re->error());
  }
  return true;
}

[[maybe_unused]] const bool kCompiled = CheckCompiled();

}  // namespace

}  // namespace zftp
