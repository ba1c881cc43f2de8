/*
 * Builds a list of invented network exits that is the same for the same arguments, then serves
 * lookups, filters and JSON summaries from it. Generate() draws each exit from the Countries()
 * table through one Rng, so an added, removed or moved draw changes the exits that follow. The two
 * maps hold positions in exits_, and the lookups and Match() return pointers into that vector,
 * valid only while it stays unchanged. The summaries list countries in table order.
 */
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace halden::sim {

namespace {

struct StateDef {
    const char* name;
    std::vector<const char*> cities;
};

// Countries() fills this by position, so the member order matters. Generate() indexes into octets,
// states, cities and ISPs without checking, so none of these lists may be empty. postalDigits must
// be at least 1, or PostalCodes() could not find three different codes.
struct CountryDef {
    const char* code;
    const char* name;
    int weight;                          // share of the rotating exits
    int staticWeight;                    // share of the static exits
    std::vector<int> firstOctets;        // address blocks of the country
    std::vector<StateDef> states;
    std::vector<const char*> isps;
    int postalDigits;
};

// Place names are real; ISP names are made up for this stand-in.
const std::vector<CountryDef>& Countries() {
    // Built once on the first call and kept, so the references PickCountry() returns stay valid.
    // Both weight columns add up to 100 and read as percentages. Reordering rows changes which
    // exits a seed produces.
    static const std::vector<CountryDef> defs = {
        {"US", "United States", 30, 60, {23, 24, 50, 63, 68, 71, 73, 98, 107, 174},
         {{"New York", {"New York", "Buffalo", "Albany"}},
          {"California", {"Los Angeles", "San Francisco", "San Diego"}},
          {"Texas", {"Dallas", "Houston", "Austin"}},
          {"Florida", {"Miami", "Orlando"}},
          {"Illinois", {"Chicago", "Springfield"}}},
         {"Northwind Cable", "Bluecrest Broadband", "Riverline Fiber", "Summit Wireless", "Prairie Net"},
         5},
        {"GB", "United Kingdom", 10, 8, {81, 86, 90},
         {{"England", {"London", "Manchester", "Leeds"}}, {"Scotland", {"Glasgow", "Edinburgh"}},
          {"Wales", {"Cardiff"}}},
         {"Thamesway Telecom", "Highland Link", "Albion Fibre"}, 4},
        {"DE", "Germany", 9, 8, {84, 91, 93},
         {{"Bavaria", {"Munich", "Nuremberg"}}, {"Berlin", {"Berlin"}}, {"Hesse", {"Frankfurt", "Kassel"}}},
         {"Rheinnetz", "Alpenkabel", "Hansa DSL"}, 5},
        {"FR", "France", 8, 6, {82, 88, 92},
         {{"Ile-de-France", {"Paris", "Versailles"}}, {"Provence", {"Marseille", "Nice"}},
          {"Occitanie", {"Toulouse"}}},
         {"Loire Numerique", "Azur Fibre", "Gallia Net"}, 5},
        {"CA", "Canada", 8, 6, {24, 70, 99},
         {{"Ontario", {"Toronto", "Ottawa"}}, {"Quebec", {"Montreal", "Quebec City"}},
          {"British Columbia", {"Vancouver"}}},
         {"Maple Wave", "Northern Reach", "Cascade Cable"}, 6},
        {"JP", "Japan", 8, 4, {60, 110, 126},
         {{"Tokyo", {"Shinjuku", "Shibuya"}}, {"Osaka", {"Osaka"}}, {"Hokkaido", {"Sapporo"}}},
         {"Sakura Hikari", "Kanto Link", "Fuji Broadband"}, 7},
        {"BR", "Brazil", 7, 3, {177, 179, 187},
         {{"Sao Paulo", {"Sao Paulo", "Campinas"}}, {"Rio de Janeiro", {"Rio de Janeiro"}},
          {"Bahia", {"Salvador"}}},
         {"Verde Telecom", "Atlantica Net", "Cerrado Fibra"}, 8},
        {"AU", "Australia", 7, 3, {1, 27, 101},
         {{"New South Wales", {"Sydney", "Newcastle"}}, {"Victoria", {"Melbourne"}}, {"Queensland", {"Brisbane"}}},
         {"Southern Cross Net", "Outback Link", "Coral Broadband"}, 4},
        {"IN", "India", 7, 1, {49, 103, 117},
         {{"Maharashtra", {"Mumbai", "Pune"}}, {"Karnataka", {"Bengaluru"}}, {"Delhi", {"New Delhi"}}},
         {"Ganga Fiber", "Deccan Net", "Monsoon Wireless"}, 6},
        {"NL", "Netherlands", 6, 1, {77, 85, 145},
         {{"North Holland", {"Amsterdam", "Haarlem"}}, {"South Holland", {"Rotterdam", "The Hague"}}},
         {"Polder Net", "Tulip Fibre"}, 4},
    };
    return defs;
}

// splitmix64: a small generator whose output is the same on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        // The unsigned arithmetic wraps at 64 bits, which the algorithm relies on.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. Plain modulo is used because the results of the standard distributions
    // differ between library implementations. For n = 0 the result is 0, which is no valid index
    // into an empty list.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t s_;
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Hex(std::uint64_t v, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    // Fills from the right, four bits a step: Hex(0x2f, 4) gives "002f". Bits beyond the requested
    // digits are dropped.
    for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 15];
    return out;
}

// Postal codes of one city: three per city, fixed by the seed.
std::vector<std::string> PostalCodes(std::uint64_t seed, const CountryDef& c, std::size_t state, std::size_t city) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the country code
    for (const char* p = c.code; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    // A generator of its own, seeded from the catalogue seed and the place, gives a city the same
    // three codes at each call. Nothing has to be stored, and the caller's draws are not
    // disturbed.
    Rng rng(seed ^ (h * 31 + state * 131 + city * 7919));
    std::vector<std::string> out;
    std::uint64_t max = 1;
    for (int i = 0; i < c.postalDigits; ++i) max *= 10;
    std::set<std::string> seen;
    while (out.size() < 3) {
        std::string p = std::to_string(rng.next() % max);
        // The number is below 10 to the power of postalDigits, so the padding length can't go
        // negative. With 4 digits, 57 becomes "0057".
        p.insert(0, static_cast<std::size_t>(c.postalDigits) - p.size(), '0');
        // A repeated code is skipped and the loop draws again until three differ.
        if (seen.insert(p).second) out.push_back(p);
    }
    return out;
}

const CountryDef& PickCountry(Rng& rng, bool statics) {
    const auto& defs = Countries();
    int total = 0;
    for (const auto& c : defs) total += statics ? c.staticWeight : c.weight;
    // A draw over the summed weights, walked off row by row. For rotating exits 35 becomes 5 after
    // the first row (30) and -5 after the second (10), so the second country is chosen.
    int r = static_cast<int>(rng.below(static_cast<std::size_t>(total)));
    for (const auto& c : defs) {
        r -= statics ? c.staticWeight : c.weight;
        if (r < 0) return c;
    }
    // With a positive total the loop has already returned, as r starts below the total.
    return defs.front();
}

std::string IpText(std::uint32_t v) {
    // Fits the longest address, 15 characters, and the closing zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    return buf;
}

// Appends the entry named `name` to a JSON array of {"name"} unless present.
void AddName(Json& list, const std::string& name) {
    // The linear search keeps the names in the order they were first seen.
    for (const auto& e : list) {
        if (e["name"] == name) return;
    }
    list.push_back(Json{{"name", name}});
}

}  // namespace

bool ParseIpv4(const std::string& text, std::uint32_t& out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    if (std::any_of(text.begin(), text.end(), [](char ch) { return !std::isdigit((unsigned char)ch) && ch != '.'; }))
        return false;
    out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

Catalogue Catalogue::Generate(std::uint64_t seed, std::size_t upstreams, std::size_t rotating, std::size_t statics) {
    Catalogue cat;
    Rng rng(seed);
    std::set<std::uint32_t> usedIps;
    const std::size_t total = rotating + statics;
    cat.exits_.reserve(total);
    for (std::size_t i = 0; i < total; ++i) {
        // Rotating exits come first: with 100 of them, positions 0 to 99 rotate and the static
        // ones start at 100.
        const bool isStatic = i >= rotating;
        const CountryDef& c = PickCountry(rng, isStatic);
        Exit e;
        e.index = i;
        e.isStatic = isStatic;
        e.code = c.code;
        e.country = c.name;
        const std::size_t si = rng.below(c.states.size());
        const StateDef& st = c.states[si];
        const std::size_t ci = rng.below(st.cities.size());
        e.state = st.name;
        e.city = st.cities[ci];
        e.isp = c.isps[rng.below(c.isps.size())];
        const auto postals = PostalCodes(seed, c, si, ci);
        e.postal = postals[rng.below(postals.size())];
        std::uint32_t ip;
        do {
            const std::uint32_t first = static_cast<std::uint32_t>(c.firstOctets[rng.below(c.firstOctets.size())]);
            ip = (first << 24) | static_cast<std::uint32_t>(rng.next() & 0xFFFFFF);
        } while ((ip & 255) == 0 || (ip & 255) == 255 || !usedIps.insert(ip).second);
        e.ipNum = ip;
        e.ip = IpText(ip);
        // The prefix keeps static serials apart from rotating ones, which are 16 hex digits alone.
        e.sn = (isStatic ? "st" : "") + Hex(rng.next(), 16);
        e.server = "gw" + std::to_string(1 + rng.below(24));
        // Lies between 30 and 98.
        e.ping = 30 + static_cast<int>(rng.below(69));
        // Spreads the exits round the upstreams in turn: with 3 of them, exit 7 gets number 1. The
        // test for 0 avoids a division by zero.
        e.upstream = upstreams == 0 ? 0 : i % upstreams;
        // Both maps are filled before the move below, which may leave the strings of `e` empty.
        cat.bySn_[e.sn] = i;
        cat.byIp_[e.ip] = i;
        cat.exits_.push_back(std::move(e));
    }
    return cat;
}

const Exit* Catalogue::bySn(const std::string& sn) const {
    auto it = bySn_.find(sn);
    return it == bySn_.end() ? nullptr : &exits_[it->second];
}

const Exit* Catalogue::byIp(const std::string& ip) const {
    auto it = byIp_.find(ip);
    return it == byIp_.end() ? nullptr : &exits_[it->second];
}

std::vector<const Exit*> Catalogue::Match(const LineFilter& f, bool statics) const {
    std::vector<const Exit*> out;
    for (const Exit& e : exits_) {
        if (e.isStatic != statics) continue;
        if (!f.country.empty() && !SameText(f.country, e.code) && !SameText(f.country, e.country)) continue;
        if (!f.state.empty() && !SameText(f.state, e.state)) continue;
        if (!f.city.empty() && !SameText(f.city, e.city)) continue;
        if (!f.isp.empty() && !SameText(f.isp, e.isp)) continue;
        if (!f.postal.empty() && f.postal != e.postal) continue;
        if (f.startIp && e.ipNum < *f.startIp) continue;
        if (f.endIp && e.ipNum > *f.endIp) continue;
        out.push_back(&e);
    }
    return out;
}

Json Catalogue::AreaDocument() const {
    // Countries, states and cities in the order of the country table, only
    // those that have rotating exits.
    Json doc = Json::array();
    for (const CountryDef& c : Countries()) {
        Json states = Json::array();
        for (const StateDef& st : c.states) {
            Json cities = Json::array();
            for (const char* city : st.cities) {
                const bool used = std::any_of(exits_.begin(), exits_.end(), [&](const Exit& e) {
                    // The state is compared along with the city, so a city counts only under the
                    // state its exit was drawn from.
                    return !e.isStatic && e.code == c.code && e.state == st.name && e.city == city;
                });
                if (used) cities.push_back(Json{{"code", city}});
            }
            // Empty levels are left out from the bottom up: a state without used cities, then a
            // country without states.
            if (!cities.empty()) states.push_back(Json{{"code", st.name}, {"citys", std::move(cities)}});
        }
        if (!states.empty()) doc.push_back(Json{{"code", c.code}, {"states", std::move(states)}});
    }
    return doc;
}

Json Catalogue::NameDocument(std::string Exit::*field, bool sorted) const {
    Json doc = Json::object();
    // Each country gets its list first, so one without rotating exits still appears, with an empty
    // array, and the keys follow the table and not the exits.
    for (const CountryDef& c : Countries()) doc[c.code] = Json::array();
    for (const Exit& e : exits_) {
        if (!e.isStatic) AddName(doc[e.code], e.*field);
    }
    if (sorted) {
        for (auto& [code, list] : doc.items()) {
            // Sorts as text, which for postal codes is also numeric order, since padding gives
            // those of one country the same length. Unsorted lists stay in the order the exits
            // were generated.
            std::sort(list.begin(), list.end(), [](const Json& x, const Json& y) {
                return x["name"].get<std::string>() < y["name"].get<std::string>();
            });
        }
    }
    return doc;
}

Json Catalogue::IspDocument() const { return NameDocument(&Exit::isp, false); }

Json Catalogue::PostalDocument() const { return NameDocument(&Exit::postal, true); }

Json Catalogue::StaticCountries() const {
    Json out = Json::array();
    for (const CountryDef& c : Countries()) {
        // Countries without a static exit are left out, so the list can be shorter than the table
        // or empty.
        const bool any = std::any_of(exits_.begin(), exits_.end(),
                                     [&](const Exit& e) { return e.isStatic && e.code == c.code; });
        if (any) out.push_back(Json{{"country", c.name}, {"code", c.code}, {"name", c.name}});
    }
    return out;
}

}  // namespace halden::sim
