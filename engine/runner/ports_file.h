// The ports file of the runner (--ports-file): one line per local port or
// range of ports, with what it should carry. The runner binds them through
// the control API's extraction and keeps them bound (port_keeper.h).
//
//   # port or range   what the exits should be                  how long one exit serves
//   30000-30009       country=US state=TX city=Dallas           hours=6
//   30010             country=DE isp="Deutsche Telekom"         mode=rotating hours=2
//
// Keys (each at most once; a value with blanks in double quotes; "all" or
// leaving a key out means any):
//   country, state, city, isp, zip  what the extraction passes to the service
//   mode=rotating                   the only mode extraction binds (the
//                                   default); mode=static is refused: static
//                                   exits are bound from the app's long-term
//                                   list, never by extraction
//   hours=1..6                      the port is extracted anew (a fresh exit)
//                                   after this many hours; 6, the default, is
//                                   the longest an extracted exit is held
// "#" starts a comment. A line in error is left out with one message
// naming it ("ports file line N: <why>"); the other lines apply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halden::runner {

// The most ports of one line (and of one extraction).
inline constexpr int kMaxPortsPerLine = 500;
inline constexpr int kMaxHours = 6;

// What a declared port should carry.
struct PortWish {
    std::string country;  // in capitals; empty: any
    std::string state, city, isp, zip;
    int hours = kMaxHours;

    // The same exits are wanted (the hours may differ).
    bool sameExits(const PortWish& o) const {
        return country == o.country && state == o.state && city == o.city && isp == o.isp && zip == o.zip;
    }
};

struct DeclaredPort {
    int line = 0;  // where the file declares it
    PortWish wish;
};

struct PortsFile {
    std::map<int, DeclaredPort> ports;
    std::vector<std::string> errors;  // "ports file line N: <why>", in line order
    int lines = 0;                    // lines that apply
};

PortsFile ParsePortsFile(std::string_view text);

// Reads and parses the file; nullopt, with the reason in `error`, when it
// cannot be read (missing, not a regular file, over 1 MiB).
std::optional<PortsFile> ReadPortsFile(const std::string& path, std::string& error);

// What applying a new version of the file does, port by port.
struct PortsChange {
    std::vector<int> unchanged;  // the same exits wanted: left as they are
    std::vector<int> rebind;     // new, or other exits wanted: extracted now
    std::vector<int> removed;    // no longer declared: freed
};
PortsChange ComparePorts(const std::map<int, DeclaredPort>& before, const std::map<int, DeclaredPort>& after);

// Ports taken together for one extraction: consecutive, the same exits
// wanted, at most kMaxPortsPerLine.
struct PortRun {
    int first = 0;
    int count = 0;
    int line = 0;  // the first port's line
    PortWish wish;
};
// `ports` in ascending order, each declared in `declared`.
std::vector<PortRun> PortRuns(const std::vector<int>& ports, const std::map<int, DeclaredPort>& declared);

// "30000" or "30000-30009".
std::string PortsText(int first, int count);

}  // namespace halden::runner
