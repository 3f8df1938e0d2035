// Security descriptors as text (SDDL), both ways, and the descriptor helpers
// of security.h that need no machine.
#include <algorithm>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "platform/security.h"
#include "process/process_internal.h"

namespace platform::security {
namespace {

using process::internal::Win32;

struct Alias {
  const char* code;
  const char* sid;
};
// Used in both directions: ParseSid reads the code and SidText writes it. Each SID appears once,
// so the code written is the code that was read.
constexpr Alias kAliases[] = {
    {"BA", kSidAdministrators},     {"BU", kSidUsers},         {"SY", kSidLocalSystem},
    {"WD", kSidEveryone},           {"AU", kSidAuthenticatedUsers}, {"IU", kSidInteractive},
    {"LS", kSidLocalService},       {"NS", kSidNetworkService}, {"CO", kSidCreatorOwner},
};

struct Code {
  const char* code;
  std::uint32_t bits;
};
// Looked up only for the rights field, so "WD" here is the right to change the access list, while
// in the SID field it is Everyone. KR and KX have equal bits, so a mask can't be turned back into
// one of them; RightsText writes such masks as hex.
constexpr Code kRights[] = {
    {"GA", kGenericAll},       {"GR", kGenericRead},   {"GW", kGenericWrite},  {"GX", kGenericExecute},
    {"FA", kFileAllAccess},    {"FR", kFileGenericRead}, {"FW", kFileGenericWrite}, {"FX", kFileGenericExecute},
    {"KA", 0xF003F},           {"KR", 0x20019},        {"KW", 0x20006},        {"KX", 0x20019},
    {"RC", kReadControl},      {"SD", kDelete},        {"WD", kWriteDac},      {"WO", kWriteOwner},
    {"RP", 0x10},              {"WP", 0x20},           {"CC", 0x1},            {"DC", 0x2},
    {"LC", 0x4},               {"SW", 0x8},            {"LO", 0x80},           {"DT", 0x40},
    {"CR", 0x100},
};
// The order here is also the order in which ConvertSecurityDescriptorToString writes the flags.
constexpr Code kAceFlags[] = {
    {"OI", kObjectInheritAce}, {"CI", kContainerInheritAce}, {"NP", kNoPropagateInheritAce},
    {"IO", kInheritOnlyAce},   {"ID", kInheritedAce},
};

errors::Error Invalid(std::string_view what) {
  return Win32(kErrorInvalidSecurityDescr, fmt::format("security descriptor {}", what));
}

// Text starting with "S-" and going on after it is kept unchanged. Anything else must equal an
// alias, in capitals, so empty text fails.
Result<std::string> ParseSid(std::string_view text) {
  if (text.starts_with("S-") && text.size() > 2) return std::string(text);
  for (const auto& alias : kAliases) {
    if (text == alias.code) return std::string(alias.sid);
  }
  return errors::Fail(Invalid(fmt::format("SID \"{}\"", text)));
}

std::string SidText(const std::string& sid) {
  for (const auto& alias : kAliases) {
    if (sid == alias.sid) return alias.code;
  }
  return sid;
}

// Reads a run of two-letter codes and joins their bits: "OICI" gives object and container
// inheritance. Empty text gives 0, which is how an entry without flags is read. One unknown code
// rejects the whole text, and `what` names the field in the error.
Result<std::uint32_t> ParseCodes(std::string_view text, std::span<const Code> codes, std::string_view what) {
  if (text.size() % 2 != 0) return errors::Fail(Invalid(what));
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto code = text.substr(i, 2);
    auto it = std::find_if(codes.begin(), codes.end(), [&](const Code& c) { return code == c.code; });
    if (it == codes.end()) return errors::Fail(Invalid(fmt::format("{} \"{}\"", what, code)));
    bits |= it->bits;
  }
  return bits;
}

Result<std::uint32_t> ParseRights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t mask = 0;
    auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), mask, 16);
    // Three things are refused: "0x" with no digits, a value beyond 32 bits, and characters left
    // after the number, as in "0x12zz".
    if (text.size() == 2 || ec != std::errc() || end != text.data() + text.size()) {
      return errors::Fail(Invalid("rights"));
    }
    return mask;
  }
  return ParseCodes(text, kRights, "right");
}

// One "(type;flags;rights;object;inherited object;sid)" entry.
Result<Ace> ParseAce(std::string_view text) {
  std::vector<std::string_view> fields;
  // Splits at every semicolon and keeps empty fields: "A;;FA;;;BA" gives "A", "", "FA", "", "",
  // "BA". The fixed positions below depend on those empty fields and on the count of six.
  for (std::size_t start = 0;;) {
    auto semi = text.find(';', start);
    fields.push_back(text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (fields.size() != 6) return errors::Fail(Invalid("entry"));
  Ace ace;
  if (fields[0] == "A") {
    ace.type = AceType::AccessAllowed;
  } else if (fields[0] == "D") {
    ace.type = AceType::AccessDenied;
  } else {
    return errors::Fail(Invalid(fmt::format("entry type \"{}\"", fields[0])));
  }
  // Object entries apply to typed objects and Ace has no place for their ids, so they are refused
  // instead of being read as entries for the whole object.
  if (!fields[3].empty() || !fields[4].empty()) return errors::Fail(Invalid("object entry"));
  ZARVO_ASSIGN_OR_RETURN(ace.flags, ParseCodes(fields[1], kAceFlags, "entry flag"));
  ZARVO_ASSIGN_OR_RETURN(ace.mask, ParseRights(fields[2]));
  ZARVO_ASSIGN_OR_RETURN(ace.sid, ParseSid(fields[5]));
  return ace;
}

// The position of the next "O:", "G:", "D:" or "S:" part from `from`, outside
// any entry.
std::size_t NextPart(std::string_view text, std::size_t from) {
  // In "O:SYD:P" the search from 2 passes the S, since no colon follows it, and stops at the D at
  // 4. Letters inside parentheses are skipped by the depth count. With no further part the text's
  // length is returned, which ends the last part.
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (depth == 0 && i + 1 < text.size() && text[i + 1] == ':' &&
        std::string_view("OGDS").find(text[i]) != std::string_view::npos) {
      return i;
    }
  }
  return text.size();
}

Status ParseDacl(std::string_view body, SecurityDescriptor& out) {
  // Set even when no entry follows: "D:" alone is a present but empty list, which grants nothing
  // by itself, while a missing list lets AccessCheck allow everything.
  out.has_dacl = true;
  std::size_t open = body.find('(');
  // Everything before the first parenthesis, or the whole body when there are no entries.
  auto flags = body.substr(0, open);
  for (std::size_t i = 0; i < flags.size();) {
    // P is one letter and AI and AR are two, so the position moves by the length matched: "PAI" is
    // read as P, then AI. AI and AR are accepted but not stored; inheritance is kept on each
    // entry's own flags.
    if (flags.substr(i, 1) == "P") {
      out.dacl_protected = true;
      i += 1;
    } else if (flags.substr(i, 2) == "AI" || flags.substr(i, 2) == "AR") {
      i += 2;
    } else {
      return errors::Fail(Invalid("access list flags"));
    }
  }
  while (open != std::string_view::npos) {
    std::size_t close = body.find(')', open);
    if (close == std::string_view::npos) return errors::Fail(Invalid("entry"));
    ZARVO_ASSIGN_OR_RETURN(auto ace, ParseAce(body.substr(open + 1, close - open - 1)));
    out.dacl.push_back(std::move(ace));
    // Another entry must follow the closing parenthesis directly; the end of the body stops the
    // loop, and any other text between or after entries is an error.
    open = close + 1 < body.size() ? close + 1 : std::string_view::npos;
    if (open != std::string_view::npos && body[open] != '(') return errors::Fail(Invalid("entry"));
  }
  return {};
}

std::string RightsText(std::uint32_t mask) {
  // Only an exact match with one of these eight is written as a code; other masks become hex,
  // which ParseRights reads back. The search result is used unchecked because each of the eight is
  // in kRights, so a code added here must be there too.
  for (const char* code : {"FA", "FR", "FW", "FX", "GA", "GR", "GW", "GX"}) {
    auto it = std::find_if(std::begin(kRights), std::end(kRights), [&](const Code& c) { return c.code == std::string_view(code); });
    if (it->bits == mask) return code;
  }
  return fmt::format("0x{:x}", mask);
}

}  // namespace

// A protected list counts as the entry's own even when empty, because it cuts off what the folder
// above would pass down. Otherwise at least one entry must not be inherited.
bool SecurityDescriptor::HasOwnAccessList() const {
  if (dacl_protected) return true;
  return std::any_of(dacl.begin(), dacl.end(), [](const Ace& a) { return (a.flags & kInheritedAce) == 0; });
}

// Builds a protected list, so nothing from the folder above adds to it. With read {A, B} and write
// {B, C}, A gets read and execute, B full access, and C write and delete without read. With
// `inherit` the entries also pass to files and folders below.
SecurityDescriptor AllowOnly(std::string owner, const std::vector<std::string>& read,
                             const std::vector<std::string>& write, bool inherit) {
  SecurityDescriptor out{.owner = std::move(owner), .has_dacl = true, .dacl_protected = true};
  std::vector<std::string> sids = read;
  for (const auto& sid : write) {
    if (std::find(sids.begin(), sids.end(), sid) == sids.end()) sids.push_back(sid);
  }
  const std::uint32_t flags = inherit ? kObjectInheritAce | kContainerInheritAce : 0;
  for (const auto& sid : sids) {
    const bool reads = std::find(read.begin(), read.end(), sid) != read.end();
    const bool writes = std::find(write.begin(), write.end(), sid) != write.end();
    const std::uint32_t mask = reads && writes ? kFileAllAccess
                               : reads         ? kFileReadExecute
                                               : kFileGenericWrite | kDelete | kFileDeleteChild;
    out.dacl.push_back({AceType::AccessAllowed, flags, mask, sid});
  }
  return out;
}

Result<SecurityDescriptor> ConvertStringSecurityDescriptor(std::string_view sddl) {
  SecurityDescriptor out;
  std::size_t pos = NextPart(sddl, 0);
  // The text must begin with a part. Empty text needs its own test, because NextPart returns 0 for
  // it too.
  if (pos != 0 || sddl.empty()) return errors::Fail(Invalid("text"));
  while (pos < sddl.size()) {
    char kind = sddl[pos];
    // The search starts behind the letter and colon of the current part, which NextPart has
    // guaranteed to be there; starting at `pos` would find the same part again and never advance.
    std::size_t end = NextPart(sddl, pos + 2);
    std::string_view body = sddl.substr(pos + 2, end - pos - 2);
    if (kind == 'O') {
      ZARVO_ASSIGN_OR_RETURN(out.owner, ParseSid(body));
    } else if (kind == 'G') {
      ZARVO_RETURN_IF_ERROR(ParseSid(body));  // checked, not kept
    } else if (kind == 'D') {
      ZARVO_RETURN_IF_ERROR(ParseDacl(body, out));
    }
    // A system access list ("S:") is not kept.
    pos = end;
  }
  return out;
}

std::string ConvertSecurityDescriptorToString(const SecurityDescriptor& descriptor) {
  std::string out;
  if (!descriptor.owner.empty()) out += "O:" + SidText(descriptor.owner);
  // Leaving out "D:" keeps a missing list distinct from an empty one, which is written as "D:" and
  // means the opposite in an access check.
  if (!descriptor.has_dacl) return out;
  out += "D:";
  if (descriptor.dacl_protected) out += "P";
  // AI is derived from the entries, since the descriptor has no field for it: one inherited entry
  // is enough.
  const bool inherits = std::any_of(descriptor.dacl.begin(), descriptor.dacl.end(),
                                    [](const Ace& a) { return (a.flags & kInheritedAce) != 0; });
  if (inherits) out += "AI";
  for (const auto& ace : descriptor.dacl) {
    std::string flags;
    for (const auto& flag : kAceFlags) {
      if ((ace.flags & flag.bits) != 0) flags += flag.code;
    }
    // The two object fields are always written empty, giving the six fields ParseAce expects, as
    // in "(A;OICI;FR;;;BU)".
    out += fmt::format("({};{};{};;;{})", ace.type == AceType::AccessDenied ? "D" : "A", flags, RightsText(ace.mask),
                       SidText(ace.sid));
  }
  return out;
}

namespace {

// Replaces generic rights with the file rights they stand for and drops the generic bits. Both the
// wanted rights and each entry's mask go through it, so an entry for GR matches a request for
// kFileReadData.
std::uint32_t MapGeneric(std::uint32_t mask) {
  if ((mask & kGenericRead) != 0) mask |= kFileGenericRead;
  if ((mask & kGenericWrite) != 0) mask |= kFileGenericWrite;
  if ((mask & kGenericExecute) != 0) mask |= kFileGenericExecute;
  if ((mask & kGenericAll) != 0) mask |= kFileAllAccess;
  return mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
}

bool In(const std::vector<std::string>& list, const std::string& sid) {
  return std::find(list.begin(), list.end(), sid) != list.end();
}

}  // namespace

// Lists the SIDs named by allow entries that share at least one bit with `rights`, each once and
// in list order. Deny entries aren't considered, so this is not the set of accounts that would
// pass AccessCheck.
std::vector<std::string> AllowedSids(const SecurityDescriptor& descriptor, std::uint32_t rights) {
  std::vector<std::string> out;
  const std::uint32_t wanted = MapGeneric(rights);
  for (const auto& ace : descriptor.dacl) {
    if (ace.type != AceType::AccessAllowed || (ace.flags & kInheritOnlyAce) != 0) continue;
    if ((MapGeneric(ace.mask) & wanted) != 0 && !In(out, ace.sid)) out.push_back(ace.sid);
  }
  return out;
}

// Walks the list in order, striking granted bits from `remaining`. For a user in Users asking read
// and write against (A;;FR;;;BU)(A;;FA;;;BA), the first entry strikes the read bits, the second
// doesn't match, and the write bits left over mean refusal. A request for no rights succeeds.
bool AccessCheck(const SecurityDescriptor& descriptor, const TokenInformation& token, std::uint32_t desired) {
  std::uint32_t remaining = MapGeneric(desired);
  if (!descriptor.has_dacl) return true;
  // The owner, or a member of an owning group, may read the descriptor and change the access list
  // whatever the entries say. The bits go before the walk, so a deny entry can't take them back
  // and an owner isn't locked out of the list.
  if (!descriptor.owner.empty() && (descriptor.owner == token.user || In(token.groups, descriptor.owner))) {
    remaining &= ~(kReadControl | kWriteDac);
  }
  if (token.elevated) remaining &= ~kWriteOwner;  // the take-ownership privilege
  for (const auto& ace : descriptor.dacl) {
    // Once everything wanted is granted, later entries no longer count, deny entries included.
    if (remaining == 0) break;
    // Such an entry exists to be passed on to children and doesn't govern the object that carries
    // it.
    if ((ace.flags & kInheritOnlyAce) != 0) continue;
    const bool deny = ace.type == AceType::AccessDenied;
    // A deny-only group matches deny entries alone: a non-elevated administrator is refused by a
    // deny for Administrators but gains nothing from an allow.
    const bool match = ace.sid == token.user || In(token.groups, ace.sid) || (deny && In(token.deny_only_groups, ace.sid));
    if (!match) continue;
    const std::uint32_t mask = MapGeneric(ace.mask);
    if (deny) {
      // Only bits not yet granted can be denied, so order matters: an allow for read followed by a
      // deny for read lets a read through, and the reverse order refuses it.
      if ((mask & remaining) != 0) return false;
    } else {
      remaining &= ~mask;
    }
  }
  return remaining == 0;
}

}  // namespace platform::security
