// User tokens and starts with them, shaped like WTSQueryUserToken,
// DuplicateTokenEx, GetTokenInformation(TokenElevation / TokenLinkedToken),
// CreateEnvironmentBlock and CreateProcessAsUser.
//
// On the simulated machine a token is the identity it stands for (account,
// elevation, session) and its type; a Token object is its handle, closed when
// destroyed. Every failure is an errors::Error carrying a Win32 code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "platform/process.h"

namespace platform::token {

using errors::Result;
using errors::Status;

// WTSQueryUserToken's session of the calling process.
inline constexpr std::uint32_t kWtsCurrentSession = 0xFFFFFFFF;
// Token access rights.
inline constexpr std::uint32_t kTokenDuplicate = 0x0002;
inline constexpr std::uint32_t kTokenQuery = 0x0008;
inline constexpr std::uint32_t kTokenAllAccess = 0xF01FF;
// CreateProcessAsUser creation flags.
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x200;
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x400;
// The interactive desktop.
inline constexpr const char* kDefaultDesktop = "Winsta0\\Default";

// Win32 codes of this module besides those of win32_error.h.
inline constexpr std::uint32_t kErrorNoToken = 1008;
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;
inline constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kErrorBadImpersonationLevel = 1346;
inline constexpr std::uint32_t kErrorBadTokenType = 1349;

enum class SecurityImpersonationLevel : std::uint32_t {
  Anonymous = 0,
  Identification = 1,
  Impersonation = 2,
  Delegation = 3,
};
enum class TokenType : std::uint32_t { Primary = 1, Impersonation = 2 };

// A token handle. A default-made or closed token is invalid: every call with
// it fails with ERROR_INVALID_HANDLE.
class Token {
 public:
  Token() = default;
  Token(Token&& other) noexcept { *this = std::move(other); }
  Token& operator=(Token&& other) noexcept;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { Close(); }

  [[nodiscard]] bool IsValid() const { return valid_; }
  // CloseHandle; closing an invalid token does nothing.
  void Close() noexcept { valid_ = false; }

  // Backend use only.
  Token(process::ProcessIdentity who, TokenType type, SecurityImpersonationLevel level, std::uint32_t access)
      : who_(std::move(who)), type_(type), level_(level), access_(access), valid_(true) {}
  [[nodiscard]] const process::ProcessIdentity& Who() const { return who_; }
  [[nodiscard]] TokenType Type() const { return type_; }
  [[nodiscard]] SecurityImpersonationLevel Level() const { return level_; }
  [[nodiscard]] std::uint32_t Access() const { return access_; }

 private:
  process::ProcessIdentity who_;
  TokenType type_ = TokenType::Primary;
  SecurityImpersonationLevel level_ = SecurityImpersonationLevel::Impersonation;
  std::uint32_t access_ = 0;
  bool valid_ = false;
};

// OpenProcessToken(GetCurrentProcess()): the calling process's own primary
// token, opened with `access`. Fails when the caller's identity cannot be
// read (no machine root, an account unknown to the machine).
[[nodiscard]] Result<Token> OpenProcessToken(std::uint32_t access);

// WTSQueryUserToken: the primary token of the user logged on in `session`
// (kWtsCurrentSession: the caller's session), as that user's logon gave it:
// not elevated (an administrator's full token is its linked token). The
// caller must be SYSTEM (else ERROR_PRIVILEGE_NOT_HELD); nobody logged on in
// the session: ERROR_NO_TOKEN. No machine root: that error.
[[nodiscard]] Result<Token> WTSQueryUserToken(std::uint32_t session);

// DuplicateTokenEx: a new token for the same identity with `access`, of
// `type` (the impersonation level is accepted as given). An invalid token:
// ERROR_INVALID_HANDLE; a token opened without kTokenDuplicate:
// ERROR_ACCESS_DENIED; an identification-level token duplicated as a primary
// token: ERROR_BAD_IMPERSONATION_LEVEL (1346).
[[nodiscard]] Result<Token> DuplicateTokenEx(const Token& token, std::uint32_t access,
                                             SecurityImpersonationLevel level, TokenType type);

// GetTokenInformation(TokenUser / TokenElevation / TokenSessionId): who the
// token stands for. Invalid token: ERROR_INVALID_HANDLE.
[[nodiscard]] Result<process::ProcessIdentity> GetTokenIdentity(const Token& token);

// GetTokenInformation(TokenLinkedToken): the other token of an
// administrator's logon (the elevated one for the limited token and back),
// a primary token when the caller is SYSTEM, else an identification-level
// impersonation token that cannot start processes. A standard account's
// token has none: ERROR_NO_SUCH_LOGON_SESSION. Invalid token:
// ERROR_INVALID_HANDLE.
[[nodiscard]] Result<Token> GetLinkedToken(const Token& token);

// An environment block: NAME=value pairs.
using EnvironmentBlock = std::vector<std::pair<std::string, std::string>>;

// CreateEnvironmentBlock: the Windows environment of the token's account
// (USERPROFILE, APPDATA, TEMP, ...); with `inherit`, the calling process's
// variables come first and the account's replace them. Invalid token:
// ERROR_INVALID_HANDLE.
[[nodiscard]] Result<EnvironmentBlock> CreateEnvironmentBlock(const Token& token, bool inherit);

// CreateProcessAsUser: starts `application` (empty: the first token of the
// command line) with `command_line` as the token's account, elevation and
// session, with `environment` as its whole environment (nullptr: the
// caller's, the account's variables replacing its own), in
// `current_directory` (empty: the caller's), on `desktop` (the simulated
// machine has one desktop; the name is recorded nowhere). `creation_flags`:
// kCreateNewProcessGroup is honoured, the others are accepted. Not awaited;
// the start is appended to the launch journal like every start.
// Failures: invalid token ERROR_INVALID_HANDLE; not a primary token
// ERROR_BAD_TOKEN_TYPE; a token of another account or elevation than the
// caller's, without a SYSTEM caller, ERROR_PRIVILEGE_NOT_HELD; then as
// process::CreateProcess.
[[nodiscard]] Result<process::ProcessInformation> CreateProcessAsUser(
    const Token& token, std::string_view application, std::string_view command_line,
    const EnvironmentBlock* environment, std::string_view current_directory, std::string_view desktop,
    std::uint32_t creation_flags);

}  // namespace platform::token
