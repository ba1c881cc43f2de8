#include "util/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace halden {

std::string escapeControls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void logLine(std::string_view line) {
    static std::mutex mutex;
    // Values from outside (form fields, peers' texts) cannot start a line
    // of their own or hide part of one.
    std::string out = escapeControls(line);
    out.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace halden
