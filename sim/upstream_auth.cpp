/*
 * Splits a composed user name at each dash and assigns the pieces to fields by position, the piece
 * count choosing the layout.
 */
#include "upstream_auth.h"

#include <vector>

namespace halden::sim {

std::optional<UpstreamName> ParseUpstreamName(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        // Empty pieces are kept, so "a--b" gives three parts and a blank field still holds its
        // place.
        const auto dash = name.find('-', start);
        parts.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    UpstreamName n;
    // One extra dash inside a field makes 8 or 10 parts, which fits neither layout and gives
    // nullopt.
    if (parts.size() == 7 && parts[1] == "static") {
        n.isStatic = true;
        n.account = parts[0];
        n.country = parts[2];
        n.sessionId = parts[3];
        n.ipTime = parts[4];
        n.ip = parts[5];
        n.last = parts[6];
    } else if (parts.size() == 9) {
        n.account = parts[0];
        n.country = parts[1];
        n.city = parts[2];
        n.sn = parts[3];
        n.server = parts[4];
        n.sessionId = parts[5];
        n.ipTime = parts[6];
        n.ip = parts[7];
        n.last = parts[8];
    } else {
        return std::nullopt;
    }
    // Other fields may be blank; static names leave city, sn and server empty.
    if (n.account.empty() || n.last.empty()) return std::nullopt;
    return n;
}

}  // namespace halden::sim
