// A server program the native tests start on 127.0.0.1 (nginx,
// opentracker): a free port to give it, whether it accepts there yet, the
// wait for it, and its end.
#pragma once

#include "tests/support/child_reaping.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tg::test {

inline int free_loopback_port()
{
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc,
                                     boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

inline bool accepts_on(int port)
{
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
    return !ec;
}

// Ends the process: asked first, killed after two seconds; `pid` becomes -1.
inline void end_server_process(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    reap_child(pid, std::chrono::seconds(2));
    pid = -1;
}

// Waits up to ten seconds for the process to accept on `port`. One that
// ended meanwhile (its port taken since, say) or never accepts is ended:
// `pid` is then -1.
inline void wait_accepting(pid_t& pid, int port)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts_on(port)) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            end_server_process(pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tg::test
