// Windows command lines: quoting arguments and splitting a line into
// arguments by the CommandLineToArgvW rules.
#include "platform/process.h"

namespace platform::process {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string EscapeArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool quote = arg.find_first_of(" \t") != std::string_view::npos;
  bool escape = arg.find_first_of("\"\\") != std::string_view::npos;
  if (!quote && !escape) return std::string(arg);

  std::string out;
  out.reserve(arg.size() + 8);
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string BuildCommandLine(std::span<const std::string> args) {
  if (args.empty()) return {};
  std::string program;
  for (char c : args[0]) {
    if (c != '"') program.push_back(c);
  }
  std::string out;
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    out = "\"" + program + "\"";
  } else {
    out = program;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    out.push_back(' ');
    out += EscapeArg(args[i]);
  }
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;

  // The program name: verbatim, up to the closing quote or the first blank.
  std::size_t i = 0;
  std::string program;
  if (line[0] == '"') {
    std::size_t end = line.find('"', 1);
    if (end == std::string_view::npos) end = line.size();
    program = std::string(line.substr(1, end - 1));
    i = end < line.size() ? end + 1 : end;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(std::move(program));

  // The arguments. `quotes` counts the quotes of the current quoted run the
  // way CommandLineToArgvW does: 1 inside quotes, and a third quote in a row
  // is a literal one.
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size()) return args;
  std::string current;
  int quotes = 0;
  std::size_t backslashes = 0;
  while (i < line.size()) {
    char c = line[i];
    if (IsBlank(c) && quotes == 0) {
      current.append(backslashes, '\\');
      backslashes = 0;
      args.push_back(std::move(current));
      current.clear();
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i >= line.size()) return args;
      continue;
    }
    if (c == '\\') {
      ++backslashes;
      ++i;
      continue;
    }
    if (c == '"') {
      current.append(backslashes / 2, '\\');
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        current.push_back('"');
      }
      backslashes = 0;
      ++i;
      while (i < line.size() && line[i] == '"') {
        if (++quotes == 3) {
          current.push_back('"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    current.append(backslashes, '\\');
    backslashes = 0;
    current.push_back(c);
    ++i;
  }
  current.append(backslashes, '\\');
  args.push_back(std::move(current));
  return args;
}

}  // namespace platform::process
