// Whose files a run takes as its own, and whether a file carries a record.
#include <algorithm>

#include "pkg/file/sharedfolder/sharedfolder.h"

namespace sharedfolder {

namespace security = platform::security;

errors::Result<bool> Elevated() {
  ZARVO_ASSIGN_OR_RETURN(auto token, security::GetTokenInformation());
  return token.elevated || token.user == security::kSidLocalSystem;
}

errors::Result<std::vector<std::string>> TrustedOwners() {
  ZARVO_ASSIGN_OR_RETURN(auto token, security::GetTokenInformation());
  std::vector<std::string> owners = {security::kSidLocalSystem, security::kSidAdministrators};
  if (!token.elevated && token.user != security::kSidLocalSystem) owners.push_back(token.user);
  return owners;
}

errors::Result<bool> OwnedByOneOf(const platform::fs::File& file, const std::vector<std::string>& owners) {
  if (owners.empty()) return true;
  ZARVO_ASSIGN_OR_RETURN(auto descriptor, platform::fs::GetSecurityInfo(file));
  return std::find(owners.begin(), owners.end(), descriptor.owner) != owners.end();
}

bool HasRecord(const security::SecurityDescriptor& current, const security::SecurityDescriptor& record) {
  return current.has_dacl && current.dacl_protected && current.dacl == record.dacl;
}

}  // namespace sharedfolder
