/*
 * Walks the current thread's stack with libbacktrace and turns it into printable frames. A
 * callback collects raw frames with demangled names; the capture then improves unqualified names
 * from the symbol table, skips the leading reporting frames and shortens names and paths. Names
 * are normalised before the skipping, so the prefixes to skip must be given in the dotted form.
 * All lookups share one libbacktrace state, created on first use.
 */
#include "events/callstack.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

namespace events {
namespace {

// The pc is kept because inlined functions share it with the function they were inlined into.
struct RawFrame {
  uintptr_t pc = 0;
  std::string function;  // demangled, or empty
  std::string file;
  int line = 0;
};

// Errors are ignored on purpose: the walk then simply yields whatever was collected so far.
void OnError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {}

// Created once and kept for the life of the process, as libbacktrace offers no way to free a
// state. It is marked threaded because several threads may capture at once.
backtrace_state* State() {
  static backtrace_state* s = backtrace_create_state(nullptr, /*threaded=*/1, OnError, nullptr);
  return s;
}

// The demangler allocates its result with malloc, hence the free. A name it cannot demangle is
// returned unchanged.
std::string Demangle(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string s(out);
  std::free(out);
  return s;
}

// The data pointer must be a std::string; it keeps its value when no symbol is found.
void OnSymbol(void* data, uintptr_t /*pc*/, const char* symname, uintptr_t, uintptr_t) {
  if (symname != nullptr) *static_cast<std::string*>(data) = Demangle(symname);
}

int OnFrame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  auto* frames = static_cast<std::vector<RawFrame>*>(data);
  RawFrame f;
  f.pc = pc;
  if (function != nullptr) {
    f.function = Demangle(function);
  } else if (pc != 0) {
    // The callback runs before this call returns, so the name is in place when the frame is
    // stored.
    backtrace_syminfo(State(), pc, OnSymbol, OnError, &f.function);
  }
  if (filename != nullptr) f.file = filename;
  f.line = lineno;
  frames->push_back(std::move(f));
  // A non-zero result ends the walk. This bound is separate from the caller's limit, which applies
  // only after the leading frames are dropped.
  return frames->size() >= 128 ? 1 : 0;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string FunctionName(std::string_view demangled) {
  constexpr std::string_view kAnon = "(anonymous namespace)";
  std::string name;
  int depth = 0;  // of <...>
  for (std::size_t i = 0; i < demangled.size(); ++i) {
    // Must come before the test for '(', which would otherwise take this text for a parameter list
    // and end the name.
    if (demangled.substr(i, kAnon.size()) == kAnon) {
      name += "anonymous";
      i += kAnon.size() - 1;
      continue;
    }
    const char c = demangled[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == '(' && depth == 0) break;  // the parameter list
    // In "void core::Parse<std::pair<int, int> >(char const*)" the blank after "void" clears the
    // name, while those inside <...> are kept and become '_' below.
    if (c == ' ' && depth == 0) {
      name.clear();  // what came before was the return type
      continue;
    }
    name.push_back(c);
  }
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "::") == 0) {
      out.push_back('.');
      ++i;
    } else if (name[i] == ' ') {
      out.push_back('_');
    } else if (name[i] != '*' && name[i] != '(' && name[i] != ')') {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::string SourceFile(std::string_view path) {
  constexpr std::string_view kRoot = ZARVO_SOURCE_ROOT "/";
  // The root ends in a slash, so a directory whose name merely begins like the root is not cut.
  if (StartsWith(path, kRoot)) path.remove_prefix(kRoot.size());
  return std::string(path);
}

std::vector<StackFrame> CaptureStack(std::initializer_list<std::string_view> machinery,
                                     std::size_t max_frames) {
  std::vector<RawFrame> raw;
  backtrace_state* s = State();
  if (s != nullptr) backtrace_full(s, 0, OnFrame, OnError, &raw);
  // The debug information names functions of internal linkage without their
  // namespace and class; for a frame that is not inlined (the last of those
  // sharing its pc) the symbol table has the qualified name.
  for (std::size_t k = 0; s != nullptr && k < raw.size(); ++k) {
    const bool outermost = k + 1 == raw.size() || raw[k + 1].pc != raw[k].pc;
    if (!outermost || raw[k].function.find("::") != std::string::npos || raw[k].function == "main") continue;
    std::string symbol;
    backtrace_syminfo(s, raw[k].pc, OnSymbol, OnError, &symbol);
    // An unqualified symbol brings no gain, so the name from the debug information stays.
    if (symbol.find("::") != std::string::npos) raw[k].function = symbol;
  }

  // Leading frames: libbacktrace's, this file's, then the machinery's.
  std::vector<std::string> names;
  names.reserve(raw.size());
  for (const RawFrame& f : raw) names.push_back(FunctionName(f.function));
  std::size_t i = 0;
  while (i < raw.size() && names[i] != "events.CaptureStack") ++i;
  // If this function's own frame was not found, skipping starts at the top of the stack.
  if (i == raw.size()) i = 0;
  while (i < raw.size()) {
    bool ours = names[i] == "events.CaptureStack";
    for (std::string_view m : machinery) ours = ours || StartsWith(names[i], m);
    // Only the unbroken leading run is dropped; a machinery frame further out stays in the result.
    if (!ours) break;
    ++i;
  }
  std::vector<StackFrame> frames;
  for (; i < raw.size() && frames.size() < max_frames; ++i) {
    StackFrame f{names[i], SourceFile(raw[i].file), raw[i].line};
    // Tested before the move, which may leave the name empty.
    const bool entry = f.function == "main";
    frames.push_back(std::move(f));
    if (entry) break;
  }
  return frames;
}

}  // namespace events
