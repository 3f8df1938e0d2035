// Reading the call stack into frames, for remote events and crash reports.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "events/message.h"

namespace events {

// The current thread's call stack, innermost first. Leading frames of the
// reporting machinery are left out: those of this function and every frame
// whose function (in the form of `FunctionName`) begins with one of
// `machinery` (as "remotestats.Stats."),
// so the first frame is the machinery's caller. At most `max_frames` are taken,
// and the reading stops after the program's entry function (main). Frames
// without debug information keep the symbol's name, an empty File and Line 0.
// Never fails: an unreadable stack gives fewer or no frames.
[[nodiscard]] std::vector<StackFrame> CaptureStack(std::initializer_list<std::string_view> machinery,
                                                   std::size_t max_frames = 10);

// A function's name as the records carry it: the qualified name without
// return type and parameters, "::" as '.', "(anonymous namespace)" as
// "anonymous", and every '*', '(' and ')' removed and every blank as '_'
// ("client::TavrilonClient::Get(core::Channel const&) const" gives
// "client.TavrilonClient.Get").
[[nodiscard]] std::string FunctionName(std::string_view demangled);

// A source path as the records carry it: relative to the source tree when it
// lies in it ("src/pkg/x/x.cc"), else as recorded.
[[nodiscard]] std::string SourceFile(std::string_view path);

}  // namespace events
