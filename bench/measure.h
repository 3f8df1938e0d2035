// Small helpers of the update benchmark: timing, running reference commands
// through the shell, and the result table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace bench {

// One "--name value" option of a benchmark: a count or a size (1048576, 64K,
// 200M, 1G) within [min, max], stored into *value.
struct Flag {
  std::string_view name;
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t* value = nullptr;
};

// Parses the command line into `flags`. Fails with "<flag> needs a value",
// "<flag>: invalid value <v>" or "unknown option <flag>".
[[nodiscard]] errors::Status ParseFlags(int argc, char** argv, std::span<const Flag> flags);

// Seconds since some fixed point (steady clock).
[[nodiscard]] double Now();

// `text` quoted for /bin/sh (single quotes).
[[nodiscard]] std::string ShellQuote(std::string_view text);

// Runs `command` with /bin/sh -c and returns its duration in seconds. Fails
// with "<what>: exit status <n>" when the command cannot be started or does
// not exit with 0.
[[nodiscard]] errors::Result<double> RunTimed(std::string_view what, const std::string& command);

// Writes `lines` to `file`, one a line. Fails with "write <file>".
[[nodiscard]] errors::Status WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines);

// The peak resident memory of this process is measured per step: Reset sets
// the high-water mark (VmHWM) back to the present resident size (Linux's
// /proc/self/clear_refs), Peak reads it. Reset fails with "reset peak
// memory: ..." when the kernel does not offer it; Peak gives 0 when unknown.
[[nodiscard]] errors::Status ResetPeakResident();
[[nodiscard]] std::int64_t PeakResident();
// The present resident size in bytes (VmRSS); 0 when unknown.
[[nodiscard]] std::int64_t Resident();

// One line of the table: our operation against its reference, same bytes.
struct Row {
  std::string operation;
  double ours = 0;  // seconds
  std::string reference;
  double ref = 0;   // seconds
  std::int64_t bytes = 0;
  std::int64_t peak = 0;  // our step's peak resident memory in bytes; 0: not measured
};

// Prints the table to standard output: operation, our seconds and MB/s, our
// peak resident memory, the reference with its seconds and MB/s, and
// ours/reference (above 1: slower).
void PrintTable(const std::vector<Row>& rows);

// One aim: ours/reference of a row at most `max`.
struct Aim {
  std::string what;
  double ours = 0;
  double ref = 0;
  double max = 0;
};

// Prints each aim with its ratio and "met" or by how much it is missed.
void PrintAims(const std::vector<Aim>& aims);

}  // namespace bench
