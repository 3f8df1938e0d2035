// Security descriptors of a machine's files, as its operator sees and sets
// them, whatever they say:
//
//   acl show DIR PATH                      the descriptor in effect, as SDDL
//   acl set DIR PATH SDDL                  sets the owner and/or own entries the text gives
//   acl takeown DIR PATH [--as ACCOUNT]    makes ACCOUNT (default Administrators) the owner
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/security.h"
#include "simcontrol/security.h"

namespace zarvo_machine {

int Acl(std::span<const std::string_view> args) {
  namespace security = platform::security;
  if (args.size() == 3 && args[0] == "show") {
    auto root = ActAsOperator(args[1]);
    auto shown = security::ShowFileSecurity(root, args[2]);
    if (!shown) return Failure("acl show", shown.error());
    fmt::print("{}\n", *shown);
    return kExitOk;
  }
  if (args.size() == 4 && args[0] == "set") {
    auto root = ActAsOperator(args[1]);
    if (auto set = security::SetFileSecurity(root, args[2], args[3]); !set) return Failure("acl set", set.error());
    return kExitOk;
  }
  if ((args.size() == 3 || (args.size() == 5 && args[3] == "--as")) && args[0] == "takeown") {
    auto root = ActAsOperator(args[1]);
    auto owner = security::LookupAccountName(args.size() == 5 ? args[4] : "Administrators");
    if (!owner) return Failure("acl takeown", owner.error());
    if (auto taken = security::TakeOwnership(root, args[2], *owner); !taken) {
      return Failure("acl takeown", taken.error());
    }
    return kExitOk;
  }
  return UsageError("acl takes show DIR PATH | set DIR PATH SDDL | takeown DIR PATH [--as ACCOUNT]");
}

}  // namespace zarvo_machine
