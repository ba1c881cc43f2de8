// Bounded random-input runs over the parsers that read outside input: the
// SOCKS5 request, the HTTP proxy head and its first-chunk rewrite, the form
// parser and the codec's decoder. Each run mutates the seed inputs in
// tests/data/fuzz/<parser>/ (bit flips, inserted and removed bytes, splices
// of two seeds) with a fixed random seed, for a bounded number of inputs and
// at most a few seconds, and checks what must hold for every input. Under
// the sanitizer build the same runs catch memory and undefined-behaviour
// faults. HALDEN_FUZZ_ITERATIONS overrides the number of inputs.
#include "net/http_server.h"
#include "sps/http/structs.h"
#include "sps/utils/socks5.h"
#include "sps/utils/util.h"
#include "util/tolvane.h"
#include "util/util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace halden;

namespace {

const std::string kKey = "Xk3Lm9Qa2Wz7";

std::vector<std::string> seeds(const std::string& parser) {
    std::vector<std::string> out;
    const std::filesystem::path dir = std::filesystem::path(HALDEN_FUZZ_CORPUS) / parser;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string mutate(const std::vector<std::string>& corpus, std::mt19937& rng) {
    std::string s = corpus[rng() % corpus.size()];
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 6) {
            case 0:  // flip a bit
                if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1:  // set a byte to an interesting value
                if (!s.empty()) {
                    static constexpr unsigned char kValues[] = {0, 1, 2, 3, 4, 5, 0x7f, 0x80, 0xff, ':', '/', '%',
                                                                '&', '=', '\r', '\n', ' ', '[', ']', 'h'};
                    s[rng() % s.size()] = static_cast<char>(kValues[rng() % sizeof kValues]);
                }
                break;
            case 2:  // insert random bytes
                s.insert(rng() % (s.size() + 1), std::string(1 + rng() % 8, static_cast<char>(rng())));
                break;
            case 3:  // remove a range
                if (!s.empty()) {
                    const std::size_t at = rng() % s.size();
                    s.erase(at, 1 + rng() % (s.size() - at));
                }
                break;
            case 4: {  // splice in a piece of another seed
                const std::string& other = corpus[rng() % corpus.size()];
                if (!other.empty()) {
                    const std::size_t from = rng() % other.size();
                    s.insert(rng() % (s.size() + 1), other.substr(from, 1 + rng() % (other.size() - from)));
                }
                break;
            }
            case 5:  // truncate
                s.resize(rng() % (s.size() + 1));
                break;
        }
    }
    if (s.size() > 8192) s.resize(8192);
    return s;
}

// Seeds first, then mutated inputs, until the count or the time runs out.
void run(const std::string& parser, const std::function<void(const std::string&)>& check) {
    const auto corpus = seeds(parser);
    ASSERT_FALSE(corpus.empty()) << parser;
    long iterations = 20000;
    if (const char* v = std::getenv("HALDEN_FUZZ_ITERATIONS")) iterations = std::atol(v);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (const auto& s : corpus) check(s);
    std::mt19937 rng(20261215);
    for (long i = 0; i < iterations && std::chrono::steady_clock::now() < stop; ++i) {
        const std::string input = mutate(corpus, rng);
        check(input);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << parser << ": failing input (" << input.size() << " bytes): " << ::testing::PrintToString(input);
            return;
        }
    }
}

}  // namespace

TEST(RandomInput, Socks5Request) {
    run("socks5", [](const std::string& input) {
        const std::vector<unsigned char> bytes(input.begin(), input.end());
        const sps::RequestResult r = sps::ParseRequest(bytes);
        const std::span<const unsigned char> view(bytes.data(), bytes.size());
        (void)sps::IsSocks5(view);
        (void)sps::IsHTTP(view);
        if (!r.ok()) return;
        ASSERT_GE(bytes.size(), 4u);
        const int port = std::stoi(r.req.Port);
        ASSERT_GE(port, 0);
        ASSERT_LE(port, 65535);
        ASSERT_TRUE(r.req.Addr.ends_with(":" + r.req.Port));
        ASSERT_EQ(r.req.Raw.size(), sps::RequestSize(view));
        ASSERT_EQ(r.req.Raw.size() + r.req.Early.size(), bytes.size());
    });
}

TEST(RandomInput, HttpHeadAndFirstChunkRewrite) {
    run("http_head", [](const std::string& input) {
        const sps::http::HTTPRequestResult r = sps::http::ParseHTTPHead(input);
        if (r.ok()) {
            ASSERT_FALSE(r.req.Method.empty());
            ASSERT_FALSE(r.req.Host.empty());
            (void)r.req.getHeader("host");
        }
        const std::string rewritten = sps::http::RewriteFirstChunk(input);
        ASSERT_LE(rewritten.size(), input.size());
        if (rewritten != input) {
            // Method and blank as written, then the rest of the chunk from the path on.
            const std::size_t k = rewritten.find(' ') + 1;
            ASSERT_EQ(rewritten.substr(0, k), input.substr(0, k));
            ASSERT_TRUE(input.ends_with(rewritten.substr(k)));
            ASSERT_EQ(rewritten[k], '/');
        }
    });
}

TEST(RandomInput, FormParser) {
    run("form", [](const std::string& input) {
        bool overflow = false;
        const net::Params p = net::Params::parse(input, net::Params::kMaxPairs, &overflow);
        ASSERT_LE(p.items().size(), net::Params::kMaxPairs);
        std::size_t decoded = 0;
        for (const auto& [k, v] : p.items()) decoded += k.size() + v.size();
        ASSERT_LE(decoded, input.size());
        for (const auto& [k, v] : p.items()) ASSERT_EQ(p.has(k), true);
    });
}

TEST(RandomInput, CodecDecode) {
    std::mt19937 rng(7);
    run("codec", [&rng](const std::string& input) {
        (void)codec::decode(input, kKey);
        (void)util::TvDecode(input, kKey);
        (void)codec::base64Decode(input);
        // Whatever the bytes, scrambling them and back gives them again.
        const std::string t = std::to_string(1700000000000LL + static_cast<long long>(rng() % 1000));
        const std::string scrambled = codec::encode(input, kKey, t, "Hr7Kq2Lm9Zt4W");
        ASSERT_EQ(codec::decode(scrambled, kKey).plain, input);
    });
}
