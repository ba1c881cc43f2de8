// The head of an HTTP proxy request: where it goes, and the rewrite of its
// first chunk from the absolute form that clients send to proxies to the
// origin form that servers expect.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halden::sps {
class BufferedConn;
}

namespace halden::sps::http {

struct HTTPRequest {
    std::string HeadBuf;    // the bytes of the first read, at most the head size
    std::string Method;     // first word of the request line, in capitals
    std::string hostOrURL;  // second word of the request line as sent
    std::string URL;        // absolute URL of a plain request (empty for CONNECT)
    std::string Host;       // target host:port ([v6]:port)

    // Value of the first header line named `name` (any case), trimmed; empty
    // when there is none within HeadBuf.
    std::string getHeader(std::string_view name) const;
    // hostOrURL when it is absolute; else "http://" + the host header +
    // hostOrURL; empty when the host header is missing.
    std::string getHTTPURL() const;
    // Appends ":" + port to a Host without one (also to a bare "[v6]").
    void addPortIfNot(const std::string& defaultPort);
};

struct HTTPRequestResult {
    HTTPRequest req;
    std::string error;   // non-empty: refuse the client with it
    bool close = false;  // close the connection without a reply
    bool ok() const { return error.empty() && !close; }
};

// Parses a request head already read (HeadBuf); the rules of NewHTTPRequest
// after its read.
HTTPRequestResult ParseHTTPHead(std::string head);

// Reads the head (up to headSize bytes, served from the peeked buffer
// first; further reads only until the request line's line feed has come)
// and parses it: the method, the target host with its port (443 for
// CONNECT, else 80) and, for plain requests, the absolute URL. A request line
// without two words closes the connection (result.close); other failures
// leave it open for the caller's refusal, the error text saying why ("EOF",
// "http decoder read err:...", "http decoder data line err:...", the URL
// parser's text).
boost::asio::awaitable<HTTPRequestResult> NewHTTPRequest(BufferedConn& conn, std::size_t headSize = 2048);

// Where the head ends: the offset just past its first blank line ("\r\n\r\n"
// or "\n\n"); npos when the bytes hold no end of head.
std::size_t HeadEnd(std::string_view bytes);

// Reads on until `head` holds a whole head (HeadEnd), at most headSize bytes
// in all. false when the client closed or the size was reached first.
boost::asio::awaitable<bool> ReadRestOfHead(BufferedConn& conn, std::string& head, std::size_t headSize = 2048);

// First-chunk rewrite for method GET, POST or OPTIONS: when the chunk starts
// with the method (any case) and a blank, and its first "h" from there opens
// "http://", the result is the method and blank as written followed by the
// chunk from the path of the URL on. nullopt when the chunk does not match.
std::optional<std::string> SetHttpGet(std::string_view chunk);
std::optional<std::string> SetHttpPOST(std::string_view chunk);
std::optional<std::string> SetHttpOPTIONS(std::string_view chunk);
// The bytes to send upstream first for a plain request's first chunk: the
// first rewrite that matches, else the chunk unchanged.
std::string RewriteFirstChunk(std::string_view chunk);

}  // namespace halden::sps::http
