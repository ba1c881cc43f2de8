#include "util/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace halden {

void logLine(std::string_view line) {
    static std::mutex mutex;
    std::string out(line);
    out.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace halden
