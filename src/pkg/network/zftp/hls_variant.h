// Expressions for the attributes of a variant stream in an HLS master
// playlist (the attribute list of #EXT-X-STREAM-INF).
#pragma once

namespace re2 {
class RE2;
}  // namespace re2

namespace zftp {

// Each captures one decimal number (ASCII digits) in its group 1; `^` matches
// only at the start of the searched text. Made during this file's static
// initialisation: do not read them from another file's. Never changed
// afterwards, so any thread may match with them.
//
// RESOLUTION=<width>x<height>: the height (after the lower-case x).
extern const re2::RE2 kHlsResolutionRe;
// BANDWIDTH=<n> at the start of the text or right after a comma or a colon,
// so never the tail of AVERAGE-BANDWIDTH.
extern const re2::RE2 kHlsBandwidthRe;
// AVERAGE-BANDWIDTH=<n>.
extern const re2::RE2 kHlsAvgBandwidthRe;

}  // namespace zftp
