// The elevated starts: with the user token of the updater's own session, and
// through the shell's "runas" verb.
#include <string>

#include <fmt/ranges.h>

#include "pkg/logger/logger.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/token.h"
#include "update/windows/zarvoupdate/userlauncher/userlauncher.h"

namespace userlauncher {

namespace token = platform::token;

namespace {

// A text with a zero character cannot be handed to the shell: it is absent.
std::string_view OrAbsent(std::string_view text) {
  return text.find('\0') == std::string_view::npos ? text : std::string_view();
}

// The session's user token as an elevated primary token: the duplicate
// itself when it is elevated, else its linked (full) token. A start with a
// token that is not elevated would be reported as elevated and is refused.
errors::Result<token::Token> ElevatedPrimary(const token::Token& user) {
  auto primary = token::DuplicateTokenEx(user, token::kTokenAllAccess, token::SecurityImpersonationLevel::Delegation,
                                         token::TokenType::Primary);
  if (!primary) {
    return errors::Fail(primary.error().Wrap("DuplicateTokenEx failed").Wrap("failed to duplicate token"));
  }
  auto who = token::GetTokenIdentity(*primary);
  if (who && who->elevated) return std::move(*primary);
  auto linked = token::GetLinkedToken(*primary);
  if (!linked) return errors::Fail(linked.error().Wrap("session token is not elevated"));
  return std::move(*linked);
}

}  // namespace

errors::Status LaunchAsCurrentUserElevated(std::string_view exe_path, std::span<const std::string> args) {
  auto user = token::WTSQueryUserToken(token::kWtsCurrentSession);
  if (!user) {
    return errors::Fail(user.error().Wrap("WTSQueryUserToken failed").Wrap("failed to get current user token"));
  }
  ZARVO_ASSIGN_OR_RETURN(auto primary, ElevatedPrimary(*user));
  auto environment = token::CreateEnvironmentBlock(primary, false);
  if (!environment) return errors::Fail(environment.error().Wrap("CreateEnvironmentBlock failed"));

  std::string command_line = fmt::format("\"{}\"", exe_path);
  for (const auto& arg : args) command_line += " " + platform::process::EscapeArg(arg);
  auto started = token::CreateProcessAsUser(primary, "", command_line, &*environment, "", token::kDefaultDesktop,
                                            token::kCreateUnicodeEnvironment | token::kNormalPriorityClass);
  if (!started) return errors::Fail(started.error().Wrap("CreateProcessAsUser failed"));
  started->process.Close();
  return {};
}

errors::Status ShellExecute(std::string_view verb, std::string_view exe, std::string_view args,
                            std::string_view dir) {
  return platform::shell::ShellExecute(OrAbsent(verb), OrAbsent(exe), OrAbsent(args), OrAbsent(dir),
                                       platform::shell::kSwShow);
}

errors::Status RunAsAdmin(const localpath::LPath& executable, std::span<const std::string> args) {
  logger::Printf("Attempting to run as admin: {} [{}]", executable, fmt::join(args, " "));
  auto started = ShellExecute("runas", executable.ToFilesystemPath(), ArgumentText(args), "");
  if (!started) {
    logger::Printf("Unable to run as admin {}", started.error().Message());
    return started;
  }
  logger::Printf("Run as admin success");
  return {};
}

}  // namespace userlauncher
