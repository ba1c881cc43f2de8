/*
 * Turns the text of the ports file into a map from port to wish, and works out what a new version
 * of that map changes. Each line is split into words, parsed into a port range with its wish, and
 * checked against the ports already declared, so on a clash the earlier line wins. A refused line
 * adds one message and no ports, and parsing goes on with the next. ComparePorts and PortRuns then
 * work on the finished maps, relying on their ascending order, and keep no state.
 */
#include "runner/ports_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace halden::runner {

namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxValue = 100;

// A whole number of digits only; nullopt otherwise.
std::optional<int> number(std::string_view text) {
    // Six digits are enough for any port and cannot overflow an int.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that does not fit, so "12x" is caught by comparing
    // the end. It also accepts a minus sign, which the test of the first character refuses.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    return v;
}

bool controlIn(std::string_view text) {
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not negative and taken
    // for control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The words of a line (comment removed): blanks separate them, except
// inside double quotes, which are removed. nullopt, with `why`, for a quote
// left open.
std::optional<std::vector<std::string>> words(std::string_view line, std::string& why) {
    // Quotes may open anywhere in a word: isp="Deutsche Telekom" becomes the single word
    // isp=Deutsche Telekom.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        // A "#" ends the word even without a blank before it, so city=Dallas#x gives city=Dallas.
        // Inside quotes it is ordinary text, because the quoted part is copied whole.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
            if (line[i] == '"') {
                const auto close = line.find('"', i + 1);
                if (close == std::string_view::npos) {
                    why = "a double quote is not closed";
                    return std::nullopt;
                }
                word.append(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                word.push_back(line[i++]);
            }
        }
        out.push_back(std::move(word));
    }
    return out;
}

// Both ends of the range are included.
struct LineResult {
    int first = 0, last = 0;
    PortWish wish;
};

// One line's ports and wish, or the reason it is refused.
std::optional<LineResult> parseLine(const std::vector<std::string>& w, std::string& why) {
    // Needs at least one word, since the first is taken as the ports without a check; readLine
    // drops empty lines beforehand.
    LineResult r;
    const std::string& ports = w[0];
    const auto dash = ports.find('-');
    // Without a dash, find gives npos and substr takes the whole word, which then serves as both
    // ends. Only the first dash splits, so "1-2-3" fails on "2-3".
    const auto first = number(std::string_view(ports).substr(0, dash));
    const auto last = dash == std::string::npos ? first : number(std::string_view(ports).substr(dash + 1));
    // Testing the low end from below and the high end from above is enough, since the last test
    // puts them in order.
    if (!first || !last || *first < 1 || *last > 65535 || *first > *last) {
        why = "\"" + ports + "\" is not a port or a range of ports (1 to 65535, e.g. 30000-30009)";
        return std::nullopt;
    }
    // The range includes both ends: 30000-30499 is 500 ports and passes, 30000-30500 is 501 and
    // does not.
    if (*last - *first + 1 > kMaxPortsPerLine) {
        why = "at most " + std::to_string(kMaxPortsPerLine) + " ports on one line";
        return std::nullopt;
    }
    r.first = *first;
    r.last = *last;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < w.size(); ++i) {
        // Only the first "=" separates, so a value may contain others.
        const auto eq = w[i].find('=');
        const std::string key = w[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : w[i].substr(eq + 1);
        if (eq == std::string::npos || key.empty()) {
            why = "\"" + w[i] + "\" is not key=value";
            return std::nullopt;
        }
        if (!seen.insert(key).second) {
            why = key + " is given twice";
            return std::nullopt;
        }
        // The length is counted in bytes, so a name with accented UTF-8 letters reaches the limit
        // sooner.
        if (value.empty() || value.size() > kMaxValue || controlIn(value)) {
            why = key + "= needs a value of 1 to " + std::to_string(kMaxValue) + " printable characters (all: any)";
            return std::nullopt;
        }
        // An empty string is how a wish says "any", and the extraction query leaves such a filter
        // out. Only these two spellings are recognised; "All" would be passed on as a value.
        const std::string any = value == "all" || value == "ALL" ? std::string() : value;
        if (key == "country") {
            r.wish.country = any;
            // Capitals make country=us and country=US the same wish, so changing the case in the
            // file does not cause a new extraction.
            for (auto& c : r.wish.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (key == "state") {
            r.wish.state = any;
        } else if (key == "city") {
            r.wish.city = any;
        } else if (key == "isp") {
            r.wish.isp = any;
        } else if (key == "zip") {
            r.wish.zip = any;
        } else if (key == "mode") {
            if (value == "static") {
                why = "mode=static: static exits are bound from the app's long-term list, not by extraction";
                return std::nullopt;
            }
            // The mode is only checked and not stored. It looks at the raw value, so mode=all is
            // refused.
            if (value != "rotating") {
                why = "mode=" + value + ": the mode is rotating (or static, which extraction cannot bind)";
                return std::nullopt;
            }
        } else if (key == "hours") {
            const auto h = number(value);
            if (!h || *h < 1 || *h > kMaxHours) {
                why = "hours=" + value + ": an extracted exit is held at most " + std::to_string(kMaxHours) +
                      " hours (hours=1 to " + std::to_string(kMaxHours) + ")";
                return std::nullopt;
            }
            r.wish.hours = *h;
        } else {
            why = "unknown key " + key + " (country, state, city, isp, zip, mode, hours)";
            return std::nullopt;
        }
    }
    return r;
}

}  // namespace

// The last port is first + count - 1: 30000 with a count of 10 gives 30000-30009.
std::string PortsText(int first, int count) {
    return count <= 1 ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(first + count - 1);
}

namespace {

// One line's ports and wish. nullopt: a blank line or a comment (`why`
// empty), or a line refused (`why` says why).
std::optional<LineResult> readLine(std::string_view line, const std::map<int, DeclaredPort>& declared,
                                   std::string& why) {
    const auto w = words(line, why);
    if (!w || w->empty()) return std::nullopt;
    std::optional<LineResult> r = parseLine(*w, why);
    if (!r) return std::nullopt;
    // lower_bound finds the smallest declared port not below the range's start, so one look covers
    // the whole range. With 30005 declared, 30000-30009 finds it and clashes, while 30006-30009
    // does not. The whole line is refused, not just the shared port.
    const auto clash = declared.lower_bound(r->first);
    if (clash != declared.end() && clash->first <= r->last) {
        why = "port " + std::to_string(clash->first) + " is already declared on line " +
              std::to_string(clash->second.line);
        return std::nullopt;
    }
    return r;
}

}  // namespace

PortsFile ParsePortsFile(std::string_view text) {
    PortsFile file;
    int lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline leaves an empty view, which ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        // Files with CRLF line ends would otherwise carry the carriage return into the last value,
        // which would be refused as a control character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string why;
        const std::optional<LineResult> r = readLine(line, file.ports, why);
        if (!r) {
            // An empty reason means a blank or comment line, which is neither an error nor counted
            // as applying.
            if (!why.empty()) file.errors.push_back("ports file line " + std::to_string(lineNo) + ": " + why);
            continue;
        }
        ++file.lines;
        for (int p = r->first; p <= r->last; ++p) file.ports[p] = DeclaredPort{lineNo, r->wish};
    }
    return file;
}

std::optional<PortsFile> ReadPortsFile(const std::string& path, std::string& error) {
    struct stat st{};
    // The type is checked before opening, because opening a named pipe could block the keeper's
    // thread.
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
        error = path + ": not a regular file of at most 1 MiB";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The size is tested again because the file may have grown since stat.
    if (text.size() > kMaxFileBytes) {
        error = path + ": not a regular file of at most 1 MiB";
        return std::nullopt;
    }
    return ParsePortsFile(text);
}

// Wishes are compared without the hours, so a port whose hours alone changed is unchanged. The
// lists come out ascending, as PortRuns needs.
PortsChange ComparePorts(const std::map<int, DeclaredPort>& before, const std::map<int, DeclaredPort>& after) {
    PortsChange change;
    for (const auto& [port, declared] : after) {
        const auto was = before.find(port);
        if (was != before.end() && was->second.wish.sameExits(declared.wish)) {
            change.unchanged.push_back(port);
        } else {
            change.rebind.push_back(port);
        }
    }
    for (const auto& [port, declared] : before) {
        if (!after.count(port)) change.removed.push_back(port);
    }
    return change;
}

// If 30000 and 30001 want the same exits and 30002 wants others, the result is one run of two and
// one of one. A port without a declaration is skipped.
std::vector<PortRun> PortRuns(const std::vector<int>& ports, const std::map<int, DeclaredPort>& declared) {
    std::vector<PortRun> runs;
    for (int port : ports) {
        const auto it = declared.find(port);
        if (it == declared.end()) continue;
        if (!runs.empty()) {
            PortRun& last = runs.back();
            // Lines are not compared, so neighbouring lines with equal wishes share a run. The run
            // keeps the first port's line and hours.
            if (last.first + last.count == port && last.count < kMaxPortsPerLine && last.wish.sameExits(it->second.wish)) {
                ++last.count;
                continue;
            }
        }
        runs.push_back(PortRun{port, 1, it->second.line, it->second.wish});
    }
    return runs;
}

}  // namespace halden::runner
