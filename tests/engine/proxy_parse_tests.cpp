// Byte-level rules of the proxy front: sniffing, the SOCKS5 request and
// reply, the HTTP head, the first-chunk rewrite and the upstream user names.
#include "Proxy/Auth.h"
#include "sps/http/structs.h"
#include "sps/utils/socks5.h"
#include "sps/utils/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace halden;

namespace {

// Test inputs hold zero bytes, so the rows build their strings with an explicit length; a bare
// literal would end at its first zero byte before it got here.
std::vector<unsigned char> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Sniffing, Socks5AndHttpAreToldApartByTheFirstReceive) {
    // A SOCKS5 greeting counts only when it arrives whole and alone: 05 02 00 02 names two methods
    // and is 2 + 2 = 4 bytes long, while 05 01 00 05 is one byte too long for its single method.
    // An HTTP method must be all capitals or all small letters. A prefix may be neither, so both
    // flags are checked for each row.
    struct Case {
        std::string prefix;
        bool socks5;
        bool http;
    } cases[] = {
        {std::string("\x05\x02\x00\x02", 4), true, false},
        {std::string("\x05\x01\x02", 3), true, false},
        {std::string("\x05\x01", 2), false, false},              // greeting split over two receives
        {std::string("\x05\x01\x00\x05", 4), false, false},      // greeting followed by more bytes
        {std::string("\x05\x00\x00", 3), false, false},          // no methods
        {std::string("\x05\xff") + std::string(255, '\0'), false, false},
        {std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9), false, false},  // SOCKS4
        {"GET / HTTP/1.1\r\n", false, true},
        {"get / HTTP/1.1\r\n", false, true},
        {"connect a:443 HTTP/1.1\r\n", false, true},
        {"PATCH /", false, true},
        {"Get / HTTP/1.1\r\n", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        const auto b = bytes(c.prefix);
        EXPECT_EQ(sps::IsSocks5(b), c.socks5) << c.prefix;
        EXPECT_EQ(sps::IsHTTP(b), c.http) << c.prefix;
    }
}

// A request is read by its length (its address type, and a domain name's
// length byte); what follows it is early data for the tunnel.
TEST(Socks5Request, TargetsByLengthAndEarlyData) {
    // The host's length byte also fixes where the port lies. With length 2 in front of
    // "localhost", the host is "lo", the next bytes "ca" (0x63 0x61) become port 99 * 256 + 97 =
    // 25441, and the remaining 7 bytes are early data.
    struct Case {
        std::string raw;
        std::string addr;  // empty: an error is expected
        std::string error;
        std::string early;
    } cases[] = {
        {std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90", 10), "127.0.0.1:8080", "", ""},
        {std::string("\x05\x01\x00\x03\x09localhost\x00\x50", 16), "localhost:80", "", ""},
        // The length byte decides where the host ends, not the last two bytes.
        {std::string("\x05\x01\x00\x03\x09localhost\x00\x50GET / HTTP/1.1\r\n", 32), "localhost:80", "",
         "GET / HTTP/1.1\r\n"},
        {std::string("\x05\x01\x00\x03\x02localhost\x00\x50", 16), "lo:25441", "",
         std::string("lhost\x00\x50", 7)},
        {std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x01\xbb\x16\x03\x01", 13), "127.0.0.1:443", "",
         "\x16\x03\x01"},
        {std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x01\xbbping", 7),
         "[::1]:443", "", "ping"},
        {std::string("\x04\x01\x00\x01\x7f\x00\x00\x01\x1f\x90", 10), "", "sosck version supported", ""},
        {std::string("\x05\x01\x00\x07\x01\x02", 6), "", "socks address type not supported", ""},
        {std::string("\x05\x01\x00\x01\x7f\x00", 6), "", "socks request too short", ""},
        {std::string("\x05\x01\x00\x03\x00\x00", 6), "", "socks request too short", ""},
        {std::string("\x05\x01\x00\x03\x09local\x00\x50", 12), "", "socks request too short", ""},
        {std::string("\x05\x01\x00\x03", 4), "", "socks request too short", ""},
    };
    for (const auto& c : cases) {
        // Requests hold zero and control bytes; PrintToString escapes them, so a failure still
        // names its row legibly.
        SCOPED_TRACE(::testing::PrintToString(c.raw));
        auto r = sps::ParseRequest(bytes(c.raw));
        if (c.addr.empty()) {
            EXPECT_EQ(r.error, c.error);
        } else {
            // The request fields are compared only after a successful parse, and a failure here
            // ends the whole test, not just the row.
            ASSERT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(r.req.Addr, c.addr);
            EXPECT_EQ(r.req.Early, bytes(c.early));
            // Raw must hold the request alone. In the 32-byte row the last 16 bytes are early
            // data, so Raw is the first 16.
            EXPECT_EQ(r.req.Raw, bytes(c.raw.substr(0, c.raw.size() - c.early.size())));
        }
    }
}

TEST(Socks5Reply, BoundAddressForms) {
    EXPECT_EQ(sps::NewReply(0, "0.0.0.0:0"), bytes(std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10)));
    EXPECT_EQ(sps::NewReply(9, "0.0.0.0:0"), bytes(std::string("\x05\x09\x00\x01\0\0\0\0\0\0", 10)));
    // An IPv4 address mapped into IPv6 is expected in the short four-byte form. Port 258 is
    // 0x0102, so swapped port bytes would show.
    EXPECT_EQ(sps::NewReply(0, "[::ffff:10.1.2.3]:258"), bytes(std::string("\x05\x00\x00\x01\x0a\x01\x02\x03\x01\x02", 10)));
    auto v6 = sps::NewReply(0, "[::1]:80");
    // The length is 4 bytes of head, 16 of address and 2 of port. It is asserted first because the
    // lines below index up to byte 21.
    ASSERT_EQ(v6.size(), 22u);
    EXPECT_EQ(v6[3], 4);
    EXPECT_EQ(v6[19], 1);
    EXPECT_EQ(v6[21], 80);
}

TEST(HttpHead, TargetsOfConnectAndPlainRequests) {
    // A missing port becomes 443 for CONNECT and 80 otherwise, and the method comes back in
    // capitals. An origin-form request takes its host from the Host header, whatever the header's
    // case and surrounding blanks, and its URL is put together from both; with no such header the
    // host is just ":80" and the URL stays empty.
    struct Case {
        std::string head;
        std::string method;
        std::string host;
        std::string url;
    } cases[] = {
        {"CONNECT example.com HTTP/1.1\r\n\r\n", "CONNECT", "example.com:443", ""},
        {"connect example.com:8443 HTTP/1.1\r\n\r\n", "CONNECT", "example.com:8443", ""},
        {"CONNECT [2001:db8::1] HTTP/1.1\r\n\r\n", "CONNECT", "[2001:db8::1]:443", ""},
        {"CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n", "CONNECT", "[2001:db8::1]:8443", ""},
        {"GET http://example.com/a?b=1 HTTP/1.1\r\nHost: example.com\r\n\r\n", "GET", "example.com:80",
         "http://example.com/a?b=1"},
        {"get http://[::1]:8080/ HTTP/1.1\r\n\r\n", "GET", "[::1]:8080", "http://[::1]:8080/"},
        {"GET /a HTTP/1.1\r\nhOsT:  origin.test:81 \r\n\r\n", "GET", "origin.test:81", "http://origin.test:81/a"},
        {"GET /a HTTP/1.1\r\nAccept: */*\r\n\r\n", "GET", ":80", ""},
        {"PUT http://put.test/x HTTP/1.1\r\n\r\n", "PUT", "put.test:80", "http://put.test/x"},
    };
    for (const auto& c : cases) {
        auto r = sps::http::ParseHTTPHead(c.head);
        ASSERT_TRUE(r.ok()) << c.head << " " << r.error;
        EXPECT_EQ(r.req.Method, c.method) << c.head;
        EXPECT_EQ(r.req.Host, c.host) << c.head;
        EXPECT_EQ(r.req.URL, c.url) << c.head;
    }
}

TEST(HttpHead, Failures) {
    // The error quotes the input without its last character: 8 bytes go in and 7 come back.
    auto noLine = sps::http::ParseHTTPHead("GET /abc");
    EXPECT_EQ(noLine.error, "http decoder data line err:GET /ab");
    // The quoted part is capped at 50 characters, so 60 bytes of input show the cap.
    auto longNoLine = sps::http::ParseHTTPHead(std::string(60, 'G'));
    EXPECT_EQ(longNoLine.error, "http decoder data line err:" + std::string(50, 'G'));
    // A request line of one word sets close and leaves the error empty, so a caller has to look at
    // both.
    auto oneWord = sps::http::ParseHTTPHead("GET\r\n\r\n");
    EXPECT_TRUE(oneWord.close);
    EXPECT_TRUE(oneWord.error.empty());
    auto badUrl = sps::http::ParseHTTPHead("GET http://exa mple/ HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(badUrl.ok());  // the URL word ends at the blank
    // The bracket of the IPv6 host is never closed. Only the presence of an error is checked, not
    // its wording.
    auto bad = sps::http::ParseHTTPHead("GET http://[::1/ HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(bad.error.empty());
}

TEST(HttpHead, HeaderBeyondTheHeadBufferIsNotFound) {
    // The request line and "X-Pad: " take 17 + 7 = 24 bytes, so the cut at 2048 falls inside the
    // padding, after 2024 of its 2100 letters. The Host line is lost and the last header has no
    // line end.
    std::string head = "GET /x HTTP/1.1\r\nX-Pad: " + std::string(2100, 'a') + "\r\nHost: late.test\r\n\r\n";
    auto r = sps::http::ParseHTTPHead(head.substr(0, 2048));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.req.getHeader("host"), "");
    EXPECT_EQ(r.req.Host, ":80");
}

TEST(FirstChunkRewrite, AbsoluteFormBecomesOriginForm) {
    struct Case {
        std::string chunk;
        std::string sent;
    } cases[] = {
        {"GET http://a.test/p?q=1 HTTP/1.1\r\nHost: a.test\r\n\r\n", "GET /p?q=1 HTTP/1.1\r\nHost: a.test\r\n\r\n"},
        {"get HTTP://a.test:81/ HTTP/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n"},
        {"POST http://a.test/form HTTP/1.1\r\n\r\nbody", "POST /form HTTP/1.1\r\n\r\nbody"},
        {"OPTIONS http://a.test/x HTTP/1.1\r\n\r\n", "OPTIONS /x HTTP/1.1\r\n\r\n"},
        // Not rewritten: origin form, other methods, no path, the first "h" not opening "http://".
        {"GET /p HTTP/1.1\r\nHost: a.test\r\n\r\n", "GET /p HTTP/1.1\r\nHost: a.test\r\n\r\n"},
        {"PUT http://a.test/x HTTP/1.1\r\n\r\n", "PUT http://a.test/x HTTP/1.1\r\n\r\n"},
        {"GET http://a.test HTTP/1.1\r\n\r\n", "GET http://a.test HTTP/1.1\r\n\r\n"},
        {"GET ftp://ha.test/x HTTP/1.1\r\n\r\n", "GET ftp://ha.test/x HTTP/1.1\r\n\r\n"},
        {"GET  http", "GET  http"},
    };
    // Only the target in the request line may change: the method keeps its case, and headers and
    // body pass through byte for byte.
    for (const auto& c : cases) EXPECT_EQ(sps::http::RewriteFirstChunk(c.chunk), c.sent) << c.chunk;
}

TEST(UpstreamUserNames, RelayAndProbeNames) {
    proxy::Session rotating;
    rotating.Sn = "7f3a";
    rotating.Server = "s12";
    rotating.Country = "US";
    rotating.City = "Dallas";
    rotating.SessionId = "k9";
    rotating.IpTime = "21600";
    rotating.Deduction = "1";
    rotating.Ip = "203.0.113.5";
    EXPECT_EQ(proxy::RelayUserName("alice", rotating), "alice-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-1");
    EXPECT_EQ(proxy::ProbeUserName("alice", rotating), "alice-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-AUTH");
    rotating.City.clear();
    // An empty city leaves its place between two dashes, so the fields after it keep their
    // positions.
    EXPECT_EQ(proxy::RelayUserName("alice", rotating), "alice-US--7f3a-s12-k9-21600-203.0.113.5-1");

    // This copy starts with the city already cleared; the lines below set what a static session
    // differs in.
    proxy::Session fixed = rotating;
    fixed.Sn = "static";
    fixed.Server.clear();
    fixed.City = "US";
    fixed.IpTime = "86400";
    // With Sn "static" the name has another layout: "static" comes right after the user, there is
    // no server field, and "US" appears once although Country and City both hold it.
    EXPECT_EQ(proxy::RelayUserName("alice", fixed), "alice-static-US-k9-86400-203.0.113.5-1");
    EXPECT_EQ(proxy::ProbeUserName("alice", fixed), "alice-static-US-k9-86400-203.0.113.5-AUTH");
}
