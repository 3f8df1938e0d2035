/*
 * Passes error lines and print lines alike to logger::Print, adding no marker.
 */
#include "pkg/report/trace/trace.h"

#include "pkg/logger/logger.h"

namespace trace {

void LogTracer::ErrorLine(std::string_view line) { logger::Print(line); }

void LogTracer::PrintLine(std::string_view line) { logger::Print(line); }

}  // namespace trace
