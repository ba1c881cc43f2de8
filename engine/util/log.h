// Engine messages: single plain lines on standard output, each flushed as it
// is written so that they show at once when standard output is a pipe.
#pragma once

#include <string>
#include <string_view>

namespace halden {

// Writes one line; control characters in it (line feeds included) are
// written escaped ("\n", "\r", "\t", "\xNN").
void logLine(std::string_view line);

// The escaping logLine applies.
std::string escapeControls(std::string_view text);

}  // namespace halden
