// ioBindV2 and ioCopyV2 are templates over the connection types (plain
// sockets and BufferedConn); see functionsV2.h. Instantiated here for the
// common plain-socket case so that errors in the templates show when the
// library builds.
#include "sps/utils/functionsV2.h"

namespace halden::sps {

template boost::asio::awaitable<RelayStats> ioBindV2<tcp::socket, tcp::socket>(tcp::socket&, tcp::socket&,
                                                                                RelayCallback);

}  // namespace halden::sps
