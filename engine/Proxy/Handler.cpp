#include "Proxy/Center.h"

namespace halden::proxy {

asio::awaitable<void> handleHTTPProxy(tcp::socket conn, std::int64_t, std::string, std::string) {
    boost::system::error_code ec;
    conn.close(ec);
    co_return;
}

}  // namespace halden::proxy
