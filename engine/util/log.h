// Engine messages: single plain lines on standard output, each flushed as it
// is written so that they show at once when standard output is a pipe.
#pragma once

#include <string_view>

namespace halden {

void logLine(std::string_view line);

}  // namespace halden
