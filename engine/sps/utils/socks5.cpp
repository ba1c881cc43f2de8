/*
 * Turns the bytes of a SOCKS5 request into its parts and builds the bytes of the reply.
 * RequestSize works out from the first bytes how long the request is; ParseRequest relies on it to
 * check that enough has arrived, to find the port and to cut off the early data. NewReply goes the
 * other way and splits its address with the dialer's SplitHostPort. Nothing here does I/O or keeps
 * state between calls.
 */
#include "sps/utils/socks5.h"

#include "sps/utils/socks5_client.h"

#include <boost/asio/ip/address.hpp>

namespace halden::sps {

namespace asio = boost::asio;

std::size_t RequestSize(std::span<const unsigned char> head) {
    if (head.size() < 4) return 0;
    switch (head[3]) {
        case 1: return 4 + 4 + 2;
        // The length byte at index 4 must be in before it can be read. A name of 11 bytes gives 5
        // + 11 + 2 = 18.
        case 3: return head.size() < 5 ? 0 : 5 + head[4] + 2;
        case 4: return 4 + 16 + 2;
        default: return kUnknownRequestSize;
    }
}

RequestResult ParseRequest(std::vector<unsigned char> raw) {
    RequestResult r;
    const std::size_t n = raw.size();
    if (n < 4) {
        r.error = "socks request too short";
        return r;
    }
    if (raw[0] != 5) {
        r.error = "sosck version supported";
        return r;
    }
    const std::size_t size = RequestSize(raw);
    if (size == kUnknownRequestSize) {
        r.error = "socks address type not supported";
        return r;
    }
    if (size == 0 || n < size) {
        r.error = "socks request too short";
        return r;
    }
    Request& q = r.req;
    q.Version = raw[0];
    q.Command = raw[1];
    q.Reserved = raw[2];
    q.AddressType = raw[3];
    switch (q.AddressType) {
        case 1: {
            asio::ip::address_v4::bytes_type b{};
            std::copy(raw.begin() + 4, raw.begin() + 8, b.begin());
            q.Host = asio::ip::address_v4(b).to_string();
            break;
        }
        case 3:
            q.Host.assign(raw.begin() + 5, raw.begin() + static_cast<std::ptrdiff_t>(size) - 2);
            break;
        // Only type 4 gets here, since RequestSize has already turned away unknown types; a type
        // added there needs a case here too.
        default: {
            asio::ip::address_v6::bytes_type b{};
            std::copy(raw.begin() + 4, raw.begin() + 20, b.begin());
            q.Host = asio::ip::address_v6(b).to_string();
            break;
        }
    }
    q.Port = std::to_string((static_cast<unsigned>(raw[size - 2]) << 8) | raw[size - 1]);
    q.Addr = q.Host.find(':') != std::string::npos ? "[" + q.Host + "]:" + q.Port : q.Host + ":" + q.Port;
    // The tail has to be copied before the resize below drops it.
    q.Early.assign(raw.begin() + static_cast<std::ptrdiff_t>(size), raw.end());
    raw.resize(size);
    q.Raw = std::move(raw);
    return r;
}

std::vector<unsigned char> NewReply(std::uint8_t code, const std::string& boundAddr) {
    std::vector<unsigned char> out = {5, code, 0};
    std::string host = boundAddr;
    std::int64_t port = 0;
    // When the split fails, the whole string is tried as an address and the port stays 0.
    if (auto hp = SplitHostPort(boundAddr)) {
        host = hp->host;
        port = hp->port;
    }
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (!ec && ip.is_v6() && ip.to_v6().is_v4_mapped()) {
        ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    if (!ec && ip.is_v4()) {
        out.push_back(1);
        auto b = ip.to_v4().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else {
        out.push_back(4);
        asio::ip::address_v6::bytes_type b{};
        // A host that is not an address literal goes out as sixteen zero bytes.
        if (!ec) b = ip.to_v6().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(static_cast<unsigned char>((port >> 8) & 0xff));
    out.push_back(static_cast<unsigned char>(port & 0xff));
    return out;
}

}  // namespace halden::sps
