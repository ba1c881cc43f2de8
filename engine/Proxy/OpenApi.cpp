#include "Proxy/OpenApi.h"

#include "Proxy/Api.h"

namespace halden::proxy {

asio::awaitable<net::Response> GetIpList(net::Context&) {
    co_return detail::plain(-1, "Please change the parameters");
}

}  // namespace halden::proxy
