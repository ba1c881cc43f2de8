/*
 * Puts one Sim interface behind an HTTP listener. StartHttpService opens the port, installs one
 * fallback handler that takes each request the router has no route for, and starts the accept loop
 * on the given io_context. The handler flattens the request into a SimRequest, calls Sim::Handle
 * and turns the SimReply back into a response. The Sim is captured by reference, so it must
 * outlive the io_context's work.
 */
#include "http_front.h"

#include "net/http_server.h"
#include "net/spawn.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <memory>
#include <stdexcept>

namespace halden::sim {

namespace asio = boost::asio;
namespace http = net::http;

namespace {

Pairs ToPairs(const net::Params& p) { return p.items(); }

struct ServiceHolder {
    net::Router router;
    net::PeerFilter peers;
    net::tcp::acceptor acceptor;
};

// The shared_ptr is taken by value, so the coroutine frame keeps the router, peer filter and
// acceptor alive after StartHttpService has returned.
asio::awaitable<void> Serve(std::shared_ptr<ServiceHolder> holder, net::ServerOptions options) {
    co_await net::serve(holder->acceptor, holder->router, holder->peers, options);
}

}  // namespace

unsigned short StartHttpService(asio::io_context& io, Sim& sim, Service service, const std::string& bindAddress,
                                unsigned short port, const std::string& peers) {
    std::vector<std::string> errors;
    auto holder = std::make_shared<ServiceHolder>(
        ServiceHolder{net::Router(), net::PeerFilter::parse(peers, &errors),
                      net::openListener(io.get_executor(), port, bindAddress)});
    if (!errors.empty()) throw std::runtime_error("bad peer list: " + errors.front());

    holder->router.setFallback([&sim, service](net::Context& ctx) -> asio::awaitable<net::Response> {
        SimRequest req;
        req.service = service;
        req.method = std::string(ctx.request.method_string());
        req.path = ctx.path;
        for (const auto& field : ctx.request) {
            std::string name(field.name_string());
            // The handlers in Sim look headers up by exact lower-case names such as "session-id".
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            req.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        req.query = ToPairs(ctx.query);
        req.form = ToPairs(ctx.form);
        req.body = ctx.request.body();
        req.peer = ctx.peer.to_string();
        // Handle has released the Sim's lock by the time it returns, so a delayed reply waits on
        // the timer without blocking other requests or a thread.
        SimReply reply = sim.Handle(req);
        if (reply.delayMs > 0) {
            auto ex = co_await asio::this_coro::executor;
            asio::steady_timer timer(ex);
            timer.expires_after(std::chrono::milliseconds(reply.delayMs));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return net::makeResponse(static_cast<http::status>(reply.status), reply.contentType,
                                    std::move(reply.body));
    });

    const unsigned short bound = holder->acceptor.local_endpoint().port();
    net::ServerOptions options;
    options.logTag = service == Service::Account ? "ACCOUNT" : service == Service::Resource ? "RESOURCE" : "ADMIN";
    net::spawnLogged(io.get_executor(), Serve(holder, options), options.logTag + " server");
    return bound;
}

}  // namespace halden::sim
