/*
 * Turns the first bytes of a proxy client's connection into a method and a target host with port,
 * and can rewrite those bytes for the server behind. NewHTTPRequest reads from the connection and
 * passes the bytes to ParseHTTPHead, which fills an HTTPRequest through its own helpers:
 * getHTTPURL needs HeadBuf and hostOrURL set first, and addPortIfNot runs last, on Host. HeadEnd
 * and ReadRestOfHead complete a head that came in pieces. RewriteFirstChunk works on the raw bytes
 * alone and uses no parsed state.
 */
#include "sps/http/structs.h"

#include "sps/utils/util.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace halden::sps::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // The size test must come first, since std::equal reads as many characters of b as a has. The
    // casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s, std::string_view chars) {
    const auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// The carriage return counts as a blank so that a request line cut at its line feed doesn't leave
// "\r" on its last word.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Next blank-separated word of `line` from `pos`; empty when none.
std::string_view nextWord(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

std::optional<std::string> rewriteFor(std::string_view chunk, std::string_view method) {
    // Length of the method plus its blank, so 4 for GET; the size test below keeps chunk[k - 1] in
    // range.
    const std::size_t k = method.size() + 1;
    if (chunk.size() <= 9 || chunk.size() < k) return std::nullopt;
    if (!iequals(chunk.substr(0, method.size()), method) || chunk[k - 1] != ' ') return std::nullopt;
    const std::size_t h = chunk.find_first_of("hH", k - 1);
    if (h == std::string_view::npos || chunk.size() - h < 7) return std::nullopt;
    if (!iequals(chunk.substr(h, 4), "http") || chunk.substr(h + 4, 3) != "://") return std::nullopt;
    // The path begins at the third "/" of the request target; the search
    // stops at the end of the target so that a URL without a path is left
    // alone instead of being cut at a later "/" (e.g. in "HTTP/1.1").
    std::size_t targetEnd = k;
    while (targetEnd < chunk.size() && chunk[targetEnd] == ' ') ++targetEnd;
    while (targetEnd < chunk.size() && chunk[targetEnd] != ' ' && chunk[targetEnd] != '\r' && chunk[targetEnd] != '\n') {
        ++targetEnd;
    }
    std::size_t slashes = 0;
    for (std::size_t i = k - 1; i < targetEnd; ++i) {
        if (chunk[i] == '/' && ++slashes == 3) {
            std::string out(chunk.substr(0, k));
            out.append(chunk.substr(i));
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string HTTPRequest::getHeader(std::string_view name) const {
    std::string_view rest(HeadBuf);
    while (!rest.empty()) {
        const auto crlf = rest.find("\r\n");
        std::string_view line = rest.substr(0, crlf);
        // The last line may lack its CRLF: npos + 2 would wrap to 1 and scan the same bytes again,
        // so the rest is emptied to end the loop.
        rest = crlf == std::string_view::npos ? std::string_view{} : rest.substr(crlf + 2);
        line = trim(line, "\r\n ");
        // Splits at the first colon only, so "Host: a.b:8080" keeps its port in the value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (iequals(trim(line.substr(0, colon), " "), name)) return std::string(trim(line.substr(colon + 1), " "));
    }
    return {};
}

std::string HTTPRequest::getHTTPURL() const {
    if (!hostOrURL.starts_with("/")) return hostOrURL;
    const std::string host = getHeader("host");
    if (host.empty()) return {};
    return "http://" + host + hostOrURL;
}

void HTTPRequest::addPortIfNot(const std::string& defaultPort) {
    const bool bracketed = Host.starts_with("[");
    // The colons inside an IPv6 literal are no port mark, so a bracketed host is judged by its
    // end: "[::1]" becomes "[::1]:443", while "[::1]:8080" stays.
    if ((!bracketed && Host.find(':') == std::string::npos) || (bracketed && Host.ends_with("]"))) {
        Host += ":" + defaultPort;
    }
}

HTTPRequestResult ParseHTTPHead(std::string head) {
    HTTPRequestResult r;
    HTTPRequest& q = r.req;
    q.HeadBuf = std::move(head);
    const auto lf = q.HeadBuf.find('\n');
    if (lf == std::string::npos) {
        const std::size_t n = q.HeadBuf.size();
        // Quotes at most 50 bytes of the input and otherwise all but the last one, so 10 bytes
        // show 9. The zero case keeps n - 1 from wrapping.
        const std::size_t show = n > 50 ? 50 : (n == 0 ? 0 : n - 1);
        r.error = "http decoder data line err:" + q.HeadBuf.substr(0, show);
        return r;
    }
    // The line and its words are views into q.HeadBuf, which must not change until they have been
    // copied into Method and hostOrURL.
    const std::string_view line(q.HeadBuf.data(), lf);
    std::size_t pos = 0;
    const std::string_view method = nextWord(line, pos);
    const std::string_view target = nextWord(line, pos);
    if (method.empty() || target.empty()) {
        r.close = true;
        return r;
    }
    q.Method.assign(method);
    std::transform(q.Method.begin(), q.Method.end(), q.Method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    q.hostOrURL.assign(target);
    // Compared after the capitals are made, so "connect" matches too. The target is already
    // host:port here, hence the return before any URL is built.
    if (q.Method == "CONNECT") {
        q.Host = q.hostOrURL;
        q.addPortIfNot("443");
        return r;
    }
    q.URL = q.getHTTPURL();
    auto parsed = boost::urls::parse_uri_reference(q.URL);
    if (!parsed) {
        r.error = parsed.error().message();
        return r;
    }
    q.Host = std::string(parsed->encoded_host_and_port());
    q.addPortIfNot("80");
    return r;
}

boost::asio::awaitable<HTTPRequestResult> NewHTTPRequest(BufferedConn& conn, std::size_t headSize) {
    namespace asio = boost::asio;
    std::string head(headSize, '\0');
    std::size_t have = 0;
    HTTPRequestResult r;
    // Reads until the request line is complete (its line feed has come) or
    // the head size is reached; a first read that holds the line is all.
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await conn.async_read_some(asio::buffer(head.data() + have, headSize - have),
                                                            asio::redirect_error(asio::use_awaitable, ec));
        // A read error matters only when nothing has come yet; with bytes in hand the loop ends
        // and the parser judges what there is.
        if (ec && have == 0) {
            r.error = ec == asio::error::eof ? "EOF" : "http decoder read err:" + ec.message();
            co_return r;
        }
        const std::size_t before = have;
        have += n;
        if (ec || have >= headSize) break;
        // Searches just the new bytes, as the earlier ones were found to hold no line feed.
        if (std::string_view(head.data() + before, have - before).find('\n') != std::string_view::npos) break;
    }
    head.resize(have);
    r = ParseHTTPHead(std::move(head));
    if (r.close) CloseConn(conn);
    co_return r;
}

std::size_t HeadEnd(std::string_view bytes) {
    const auto crlf = bytes.find("\r\n\r\n");
    const auto lf = bytes.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
    // The earlier of the two blank lines wins, so a later one in the body is not taken for the
    // end. With "\r\n\r\n" at 14 the result is 18.
    if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
    return lf + 2;
}

boost::asio::awaitable<bool> ReadRestOfHead(BufferedConn& conn, std::string& head, std::size_t headSize) {
    namespace asio = boost::asio;
    // Tested before the size, so a head that fills headSize exactly still succeeds. Bytes read
    // past the blank line stay in `head`, and a false return keeps what was appended so far.
    while (HeadEnd(head) == std::string_view::npos) {
        if (head.size() >= headSize) co_return false;
        // Asks for no more than the room left, which keeps `head` within headSize.
        std::string more(headSize - head.size(), '\0');
        boost::system::error_code ec;
        const std::size_t n =
            co_await conn.async_read_some(asio::buffer(more), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        head.append(more.data(), n);
    }
    co_return true;
}

std::optional<std::string> SetHttpGet(std::string_view chunk) { return rewriteFor(chunk, "GET"); }
std::optional<std::string> SetHttpPOST(std::string_view chunk) { return rewriteFor(chunk, "POST"); }
std::optional<std::string> SetHttpOPTIONS(std::string_view chunk) { return rewriteFor(chunk, "OPTIONS"); }

std::string RewriteFirstChunk(std::string_view chunk) {
    // The order of the three tries doesn't affect the result: each needs its own method followed
    // by a blank, so no chunk can match two.
    if (auto r = SetHttpGet(chunk)) return *r;
    if (auto r = SetHttpPOST(chunk)) return *r;
    if (auto r = SetHttpOPTIONS(chunk)) return *r;
    return std::string(chunk);
}

}  // namespace halden::sps::http
