// A manifest written out whole in an error text, record and field names
// included.
#include <fmt/format.h>

#include "pkg/strings/quote/quote.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"

namespace maintenance {
namespace {

// Builds one line of text from a build manifest by nesting: GoSyntax formats the outer record and
// calls VersionSyntax and FilesSyntax for the two fields that have a structure of their own. Text
// fields pass through quote::Quote, while version parts and file sizes are written as they are.
// The doubled braces in the format strings come out as single ones.
std::string VersionSyntax(const tavrilon::core::Version& v) {
  return fmt::format("tavrilon.Version{{Major:{}, Minor:{}, Hotfix:{}, Build:{}}}", v.major, v.minor, v.hotfix,
                     v.build);
}

std::string FilesSyntax(const tavrilon::core::FileList& files) {
  // A null list prints the (nil) form, while an empty one falls through the loop and prints
  // "[]tavrilon.FileRepr{}".
  if (!files) return "[]tavrilon.FileRepr(nil)";
  std::string out = "[]tavrilon.FileRepr{";
  for (std::size_t i = 0; i < files->size(); ++i) {
    const auto& f = (*files)[i];
    if (i > 0) out += ", ";
    out += fmt::format("tavrilon.FileRepr{{Sha256:{}, Size:{}, Path:{}, FileName:{}}}", quote::Quote(f.sha256),
                       f.size, quote::Quote(f.path), quote::Quote(f.file_name));
  }
  return out + "}";
}

}  // namespace

std::string GoSyntax(const tavrilon::core::BuildRepr& build) {
  return fmt::format("tavrilon.BuildRepr{{Version:{}, Whitelabel:{}, Channel:{}, Files:{}, Sha256:{}}}",
                     VersionSyntax(build.version), quote::Quote(build.whitelabel), quote::Quote(build.channel),
                     FilesSyntax(build.files), quote::Quote(build.sha256));
}

}  // namespace maintenance
