// User tokens on the simulated machine: a token is the identity it stands
// for; starts with it go through the layer's own spawn.
#include "platform/token.h"

#include <cstdlib>

#include "base/wintext/wintext.h"
#include "platform/identity.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "simcontrol/identity.h"
#include "simcontrol/machine.h"

// Hands out tokens for the caller, for a session's user or for the other half of an
// administrator's pair, and starts programs with them. A token is a plain value made of an
// identity, a type, a level, access bits and a valid flag; functions that take one first turn away
// an invalid token with kErrorInvalidHandle. CreateProcessAsUser copies the identity into start
// options and leaves the start to process::CreateProcess. An environment block is built separately
// beforehand and passed in; building it with inheritance reads environ.
extern char** environ;

namespace platform::token {
namespace {

Status CheckValid(const Token& token) {
  if (!token.IsValid()) return errors::Fail(Win32Error(kErrorInvalidHandle));
  return {};
}

bool IsSystemCaller(const process::ProcessIdentity& caller) { return caller.sid == machine::kSystemSid; }

// machine.json of the machine this process runs on.
Result<machine::MachineInfo> LoadMachine() {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  return machine::Load(root);
}

}  // namespace

// Validity moves along with the identity and leaves the source invalid. Without the self check,
// assigning a token to itself would invalidate it.
Token& Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    who_ = std::move(other.who_);
    type_ = other.type_;
    level_ = other.level_;
    access_ = other.access_;
    valid_ = other.valid_;
    other.valid_ = false;
  }
  return *this;
}

Result<Token> OpenProcessToken(std::uint32_t access) {
  ZARVO_ASSIGN_OR_RETURN(auto caller, process::internal::CallerIdentity());
  // The requested access is stored as given and matters later: without kTokenDuplicate in it,
  // DuplicateTokenEx refuses this token.
  return Token(std::move(caller), TokenType::Primary, SecurityImpersonationLevel::Impersonation, access);
}

Result<Token> WTSQueryUserToken(std::uint32_t session) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto caller, process::internal::CallerIdentity());
  // Comes before the session lookup, so a caller other than SYSTEM gets this code whether or not
  // anyone is logged on there.
  if (!IsSystemCaller(caller)) return errors::Fail(Win32Error(kErrorPrivilegeNotHeld));
  if (session == kWtsCurrentSession) session = caller.session;
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  for (const auto& s : info.sessions) {
    if (s.id == session) {
      // Not elevated even when the user is an administrator; GetLinkedToken leads from here to the
      // elevated identity.
      return Token({s.sid, false, session}, TokenType::Primary, SecurityImpersonationLevel::Impersonation,
                   kTokenAllAccess);
    }
  }
  return errors::Fail(Win32Error(kErrorNoToken));
}

Result<Token> DuplicateTokenEx(const Token& token, std::uint32_t access, SecurityImpersonationLevel level,
                               TokenType type) {
  ZARVO_RETURN_IF_ERROR(CheckValid(token));
  if ((token.Access() & kTokenDuplicate) == 0) return errors::Fail(Win32Error(kErrorAccessDenied));
  // Depends on the levels being declared in rising order. An impersonation token below
  // Impersonation can't become a primary one, which keeps the token that GetLinkedToken gives
  // ordinary callers from being used for a start.
  if (token.Type() == TokenType::Impersonation &&
      token.Level() < SecurityImpersonationLevel::Impersonation && type == TokenType::Primary) {
    return errors::Fail(Win32Error(kErrorBadImpersonationLevel));
  }
  return Token(token.Who(), type, level, access);
}

Result<process::ProcessIdentity> GetTokenIdentity(const Token& token) {
  ZARVO_RETURN_IF_ERROR(CheckValid(token));
  return token.Who();
}

Result<Token> GetLinkedToken(const Token& token) {
  ZARVO_RETURN_IF_ERROR(CheckValid(token));
  ZARVO_ASSIGN_OR_RETURN(auto info, LoadMachine());
  const auto* account = info.FindAccount(token.Who().sid);
  // Only administrator accounts other than SYSTEM have a pair of identities; an unknown sid gets
  // the same answer as a standard account.
  if (account == nullptr || !account->admin || account->sid == machine::kSystemSid) {
    return errors::Fail(Win32Error(kErrorNoSuchLogonSession));
  }
  ZARVO_ASSIGN_OR_RETURN(auto caller, process::internal::CallerIdentity());
  process::ProcessIdentity linked = token.Who();
  // Works in both directions: a limited token gives the elevated identity and an elevated one the
  // limited. Sid and session stay the same.
  linked.elevated = !linked.elevated;
  // The type depends on who asks, not on the token. SYSTEM gets a primary token that
  // CreateProcessAsUser accepts; anyone else gets one that can be queried but is refused there for
  // its type.
  if (IsSystemCaller(caller)) {
    return Token(linked, TokenType::Primary, SecurityImpersonationLevel::Impersonation, kTokenAllAccess);
  }
  return Token(linked, TokenType::Impersonation, SecurityImpersonationLevel::Identification, kTokenAllAccess);
}

Result<EnvironmentBlock> CreateEnvironmentBlock(const Token& token, bool inherit) {
  ZARVO_RETURN_IF_ERROR(CheckValid(token));
  ZARVO_ASSIGN_OR_RETURN(auto info, LoadMachine());
  const auto* account = info.FindAccount(token.Who().sid);
  if (account == nullptr) return errors::Fail(Win32Error(process::kErrorNoneMapped));
  EnvironmentBlock block;
  // Needed before the loop, which leaves out inherited variables that the account sets itself.
  auto own = process::internal::AccountEnvironment(info, *account);
  if (inherit) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      // Skips entries without '=' and entries that begin with it, as neither has a name.
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string name(text.substr(0, eq));
      bool replaced = false;
      // Names are compared without case, as Windows does: if the account sets PATH, an inherited
      // Path is dropped instead of standing beside it as a second value.
      for (const auto& [own_name, value] : own) replaced = replaced || wintext::EqualFold(name, own_name);
      if (!replaced) block.emplace_back(name, std::string(text.substr(eq + 1)));
    }
  }
  block.insert(block.end(), own.begin(), own.end());
  return block;
}

Result<process::ProcessInformation> CreateProcessAsUser(const Token& token, std::string_view application,
                                                        std::string_view command_line,
                                                        const EnvironmentBlock* environment,
                                                        std::string_view current_directory,
                                                        std::string_view /*desktop*/, std::uint32_t creation_flags) {
  ZARVO_RETURN_IF_ERROR(CheckValid(token));
  // Checked before any option is filled in; an impersonation token has to go through
  // DuplicateTokenEx first.
  if (token.Type() != TokenType::Primary) return errors::Fail(Win32Error(kErrorBadTokenType));

  // The start as another identity checks that the caller may use it.
  const auto& who = token.Who();
  process::StartOptions options;
  options.run_as_sid = who.sid;
  options.run_as_elevated = who.elevated;
  options.run_as_session = who.session;
  options.current_directory = std::string(current_directory);
  // The only creation flag with an effect here; other bits are accepted and ignored, as is the
  // desktop name.
  options.new_process_group = (creation_flags & kCreateNewProcessGroup) != 0;
  // A null block leaves the inheritance setting of StartOptions at its default, whereas an empty
  // block turns inheritance off and adds nothing.
  if (environment != nullptr) {
    // The block is the whole environment: only what the host needs to run
    // programs is kept besides it.
    // The layer's own variables (machine, identity) stay those of the token.
    options.inherit_environment = false;
    for (const auto& [name, value] : *environment) {
      if (name == machine::kMachineEnv || name == kIdentitySidEnv || name == kIdentityElevatedEnv ||
          name == kIdentitySessionEnv) {
        continue;
      }
      options.environment.emplace_back(name, value);
    }
  }
  return process::CreateProcess(application, command_line, options);
}

}  // namespace platform::token
