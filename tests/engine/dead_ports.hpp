// Loopback ports where a connect fails the two ways a broken route fails
// it: refused at once, or never answered. Each holds its port for its
// lifetime, so nothing else listens there meanwhile.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tg::test {

// Bound without listening: every connect is refused.
struct refusing_port
{
    refusing_port(boost::asio::io_context& ioc, boost::asio::ip::tcp::endpoint const& at) : socket(ioc)
    {
        socket.open(at.protocol());
        socket.bind(at);
    }
    boost::asio::ip::tcp::endpoint endpoint() const { return socket.local_endpoint(); }

    boost::asio::ip::tcp::acceptor socket;
};

// A listener that never accepts, its accept queue filled by one connect of
// its own: further connects get no answer at all, their SYNs dropped, until
// the connecting side gives up. Seen so on this sandbox's kernel (gVisor)
// and on Linux with a backlog of 0 (a queue of one), and under Wine, which
// uses the host's sockets.
struct silent_port
{
    silent_port(boost::asio::io_context& ioc, boost::asio::ip::tcp::endpoint const& at) : acceptor(ioc), filler(ioc)
    {
        acceptor.open(at.protocol());
        acceptor.bind(at);
        acceptor.listen(0);
        filler.connect(acceptor.local_endpoint());
    }
    boost::asio::ip::tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }

    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::socket filler;
};

} // namespace tg::test
