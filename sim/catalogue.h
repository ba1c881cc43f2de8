// The seeded catalogue of exits: rotating exits for the line lists and
// long-term (static) exits, generated deterministically from a seed, and the
// three location documents (areas, ISPs, postal codes) derived from it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halden::sim {

using Json = nlohmann::ordered_json;

struct Exit {
    std::size_t index = 0;   // position in the catalogue
    std::string ip;          // the exit's public address
    std::uint32_t ipNum = 0;
    std::string code;        // country code, "US"
    std::string country;     // country name, "United States"
    std::string state;
    std::string city;
    std::string isp;
    std::string postal;
    std::string sn;          // serial at the service
    std::string server;      // name of the exit's server
    int ping = 0;
    std::size_t upstream = 0;  // which upstream SOCKS5 server carries it
    bool isStatic = false;
};

// Filters of a line request; empty fields match everything. Country matches
// the code or the name, state, city and ISP ignore case, the range is
// inclusive.
struct LineFilter {
    std::string country, state, city, isp, postal;
    std::optional<std::uint32_t> startIp, endIp;
};

bool ParseIpv4(const std::string& text, std::uint32_t& out);

class Catalogue {
public:
    static Catalogue Generate(std::uint64_t seed, std::size_t upstreams, std::size_t rotating = 6000,
                              std::size_t statics = 300);

    const std::vector<Exit>& exits() const { return exits_; }
    const Exit* bySn(const std::string& sn) const;
    const Exit* byIp(const std::string& ip) const;

    // Matching exits in catalogue order (rotating or static ones).
    std::vector<const Exit*> Match(const LineFilter& f, bool statics) const;

    // [{"code","states":[{"code","citys":[{"code"}]}]}] of the rotating exits.
    Json AreaDocument() const;
    // {"US":[{"name"}],...} of the rotating exits' ISPs / postal codes.
    Json IspDocument() const;
    Json PostalDocument() const;
    // Countries that offer static exits: [{"country","code","name"}].
    Json StaticCountries() const;

private:
    // {"<country code>":[{"name"}]} of one field of the rotating exits.
    Json NameDocument(std::string Exit::*field, bool sorted) const;

    std::vector<Exit> exits_;
    std::map<std::string, std::size_t> bySn_;
    std::map<std::string, std::size_t> byIp_;
};

}  // namespace halden::sim
