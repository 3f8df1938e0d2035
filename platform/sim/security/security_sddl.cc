// ConvertStringSecurityDescriptorToSecurityDescriptor for the small record
// the simulated machine keeps: owner, readers, writers, inheritance.
#include <algorithm>
#include <charconv>

#include "platform/security.h"
#include "process/process_internal.h"

namespace platform::security {
namespace {

using process::internal::Win32;

constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kFileAppendData = 0x4;
constexpr std::uint32_t kFileExecute = 0x20;
constexpr std::uint32_t kReadAny = kGenericAll | kGenericRead | kGenericExecute | kFileReadData | kFileExecute;
constexpr std::uint32_t kWriteAny = kGenericAll | kGenericWrite | kFileWriteData | kFileAppendData;

struct Alias {
  const char* code;
  const char* sid;
};
constexpr Alias kAliases[] = {
    {"BA", kSidAdministrators}, {"BU", kSidUsers},         {"SY", kSidLocalSystem},   {"WD", kSidEveryone},
    {"AU", kSidAuthenticatedUsers}, {"IU", kSidInteractive}, {"LS", kSidLocalService}, {"NS", kSidNetworkService},
};

struct Right {
  const char* code;
  std::uint32_t mask;
};
constexpr Right kRights[] = {
    {"GA", kGenericAll},   {"GR", kGenericRead},  {"GW", kGenericWrite}, {"GX", kGenericExecute},
    {"FA", 0x1F01FF},      {"FR", 0x120089},      {"FW", 0x120116},      {"FX", 0x1200A0},
    {"KA", 0xF003F},       {"KR", 0x20019},       {"KW", 0x20006},       {"KX", 0x20019},
    {"RC", 0x20000},       {"SD", 0x10000},       {"WD", 0x40000},       {"WO", 0x80000},
    {"RP", 0x10},          {"WP", 0x20},          {"CC", 0x1},           {"DC", 0x2},
    {"LC", 0x4},           {"SW", 0x8},           {"LO", 0x80},          {"DT", 0x40},
    {"CR", 0x100},
};

errors::Error Invalid(std::string_view what) {
  return Win32(kErrorInvalidSecurityDescr, fmt::format("security descriptor {}", what));
}

Result<std::string> ParseSid(std::string_view text) {
  if (text.starts_with("S-")) return std::string(text);
  for (const auto& alias : kAliases) {
    if (text == alias.code) return std::string(alias.sid);
  }
  return errors::Fail(Invalid(fmt::format("SID \"{}\"", text)));
}

Result<std::uint32_t> ParseRights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t mask = 0;
    auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), mask, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return errors::Fail(Invalid("rights"));
    return mask;
  }
  if (text.size() % 2 != 0) return errors::Fail(Invalid("rights"));
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto code = text.substr(i, 2);
    auto it = std::find_if(std::begin(kRights), std::end(kRights), [&](const Right& r) { return code == r.code; });
    if (it == std::end(kRights)) return errors::Fail(Invalid(fmt::format("right \"{}\"", code)));
    mask |= it->mask;
  }
  return mask;
}

void AddUnique(std::vector<std::string>& list, const std::string& sid) {
  if (std::find(list.begin(), list.end(), sid) == list.end()) list.push_back(sid);
}

// One "(type;flags;rights;object;inherited object;sid)" entry.
Status ParseAce(std::string_view ace, FileSecurity& out) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    auto semi = ace.find(';', start);
    fields.push_back(ace.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (fields.size() != 6) return errors::Fail(Invalid("entry"));
  if (fields[0] != "A") return errors::Fail(Invalid(fmt::format("entry type \"{}\" (only allow entries are kept)", fields[0])));
  for (std::size_t i = 0; i < fields[1].size(); i += 2) {
    auto flag = fields[1].substr(i, 2);
    if (flag == "OI" || flag == "CI") {
      out.inherit = true;
    } else if (flag != "NP" && flag != "IO" && flag != "ID") {
      return errors::Fail(Invalid(fmt::format("entry flag \"{}\"", flag)));
    }
  }
  ZARVO_ASSIGN_OR_RETURN(auto mask, ParseRights(fields[2]));
  ZARVO_ASSIGN_OR_RETURN(auto sid, ParseSid(fields[5]));
  if ((mask & kReadAny) != 0) AddUnique(out.read, sid);
  if ((mask & kWriteAny) != 0) AddUnique(out.write, sid);
  return {};
}

// The position of the next "O:", "G:", "D:" or "S:" part from `from`.
std::size_t NextPart(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i + 1 < text.size(); ++i) {
    if (text[i + 1] == ':' && std::string_view("OGDS").find(text[i]) != std::string_view::npos) return i;
  }
  return text.size();
}

}  // namespace

Result<FileSecurity> ConvertStringSecurityDescriptor(std::string_view sddl) {
  FileSecurity out;
  std::size_t pos = NextPart(sddl, 0);
  if (pos != 0 || sddl.empty()) return errors::Fail(Invalid("text"));
  while (pos < sddl.size()) {
    char kind = sddl[pos];
    std::size_t end = NextPart(sddl, pos + 2);
    std::string_view body = sddl.substr(pos + 2, end - pos - 2);
    if (kind == 'O') {
      ZARVO_ASSIGN_OR_RETURN(out.owner, ParseSid(body));
    } else if (kind == 'D') {
      std::size_t open = body.find('(');
      auto flags = body.substr(0, open);
      if (flags.find_first_not_of("PAIR") != std::string_view::npos) return errors::Fail(Invalid("access list flags"));
      while (open != std::string_view::npos) {
        std::size_t close = body.find(')', open);
        if (close == std::string_view::npos) return errors::Fail(Invalid("entry"));
        ZARVO_RETURN_IF_ERROR(ParseAce(body.substr(open + 1, close - open - 1), out));
        open = close + 1 < body.size() ? close + 1 : std::string_view::npos;
        if (open != std::string_view::npos && body[open] != '(') return errors::Fail(Invalid("entry"));
      }
    }
    // A group ("G:") and a system access list ("S:") are not kept.
    pos = end;
  }
  return out;
}

}  // namespace platform::security
