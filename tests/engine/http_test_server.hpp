// A scriptable HTTP/1.1 file server on 127.0.0.1 for the Direct-HTTP tests:
// serves files under a folder with byte ranges and keep-alive, records every
// request text, and lets a test replace any response with its own bytes
// (written in separate pieces, so the client reads them apart). Given a
// certificate, it speaks TLS on the same terms.
#pragma once

#include "tests/engine/loopback_listener.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tg::test {

struct http_request
{
    std::string text;   // the whole request, header lines and blank line
    std::string target; // as sent
    std::string range;  // value of the Range field, or empty
    int index = 0;      // 0 for the server's first request, then 1, 2, ...
    int connection = 0; // 0 for the first connection, then 1, 2, ...
};

class http_test_server
{
public:
    // A script answers a request with response pieces, or nothing to serve
    // the file. An empty vector closes the connection without an answer;
    // {hold} keeps the answer back and writes it together with the next
    // request's answer, in one write.
    using script = std::function<std::optional<std::vector<std::string>>(http_request const&)>;

    explicit http_test_server(std::filesystem::path root) : m_root(std::move(root)) {}

    // A TLS server with the certificate chain and key of these PEM files.
    struct tls_identity
    {
        std::string certificate_chain;
        std::string private_key;
    };
    http_test_server(std::filesystem::path root, tls_identity const& tls) : m_root(std::move(root))
    {
        m_tls.emplace(boost::asio::ssl::context::tls_server);
        m_tls->use_certificate_chain_file(tls.certificate_chain);
        m_tls->use_private_key_file(tls.private_key, boost::asio::ssl::context::pem);
    }

    int port() const { return m_listener.port(); }
    std::string url(std::string const& path) const
    {
        return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + path;
    }
    // TLS: connections whose handshake failed (the client refused the
    // certificate, or went away).
    int failed_handshakes() const { return m_failed_handshakes; }
    // Of those, the ones the client ended with an alert: it refused the
    // certificate. A client that has no more use for a connection may
    // close it mid-handshake; that is not counted here.
    int refused_handshakes() const { return m_refused_handshakes; }

    void set_script(script s)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_script = std::move(s);
    }
    std::vector<http_request> requests() const
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_requests;
    }
    int connections() const { return m_listener.connections(); }
    // Each connection sends at most this many bytes a second (0: no limit),
    // as servers that limit their connections' rate do.
    void limit_rate(std::int64_t bytes_per_second) { m_rate_limit = bytes_per_second; }
    // Bytes written into the connections' sockets: what a publisher pays for.
    std::int64_t bytes_sent() const { return m_bytes_sent; }
    static constexpr char const* hold = "\x01hold";
    // As the last piece: the connection is cut after the pieces before it,
    // without an answer's end (over TLS, without close_notify).
    static constexpr char const* cut = "\x01cut";
    // As a piece: the answer stops there until open_gate(1) (gate1) or
    // open_gate(2) (gate2) is called; a gate stays open once opened.
    static constexpr char const* gate1 = "\x01gate1";
    static constexpr char const* gate2 = "\x01gate2";
    void open_gate(int gate)
    {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_open_gates |= 1 << gate;
        }
        m_gate_opened.notify_all();
    }
    // The same, by a reset.
    static constexpr char const* cut_reset = "\x01reset";
    // The same, by a clean close that stays one: what the client sends on
    // is read and dropped until it closes too.
    static constexpr char const* cut_fin = "\x01fin";

    // How the server ends its connections by itself, as servers that limit
    // the requests of a keep-alive connection do: after `answers` answers,
    // by a clean close (what the client sent on is read and dropped, so it
    // stays a FIN), by a plain close (a reset while requests lie unread, as
    // Linux sends one then), or after an answer that says "Connection:
    // close".
    enum class ending { fin, reset, connection_close };
    void end_connections_after(int answers, ending how)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_end_after = answers;
        m_ending = how;
    }

    // Ready-made response texts.
    static std::string status(int code, std::string const& reason, std::string const& fields = "")
    {
        return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + fields + "Content-Length: 0\r\n\r\n";
    }

    // The normal answer for a request of this server's files.
    std::string serve(http_request const& r) const
    {
        std::filesystem::path const p = m_root / std::filesystem::u8path(unescape(r.target.substr(1)));
        std::ifstream in(p, std::ios::binary | std::ios::ate);
        if (!in)
            return status(404, "Not Found");
        std::int64_t const size = std::int64_t(in.tellg());
        // Only the asked bytes are read: a game of large files is served at
        // the speed of its ranges.
        auto const bytes = [&](std::int64_t first, std::int64_t n) {
            std::string data(std::size_t(std::max<std::int64_t>(0, n)), '\0');
            in.seekg(first);
            in.read(data.data(), std::streamsize(data.size()));
            return data;
        };
        if (r.range.compare(0, 6, "bytes=") == 0) {
            std::size_t const dash = r.range.find('-');
            std::int64_t const first = std::stoll(r.range.substr(6, dash - 6));
            std::int64_t const last = std::min<std::int64_t>(std::stoll(r.range.substr(dash + 1)), size - 1);
            return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                std::to_string(last) + "/" + std::to_string(size) +
                "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n" + bytes(first, last - first + 1);
        }
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + bytes(0, size);
    }

    static std::string unescape(std::string const& s)
    {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size()) {
                out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

private:
    void serve_connection(boost::asio::ip::tcp::socket& s, int id)
    {
        if (!m_tls) {
            serve_stream(s, id);
            return;
        }
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls(s, *m_tls);
        boost::system::error_code ec;
        tls.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) {
            ++m_failed_handshakes;
            // An alert comes as an error of OpenSSL's; a client that went
            // away leaves a truncated stream or a reset.
            if (ec.category() == boost::asio::error::get_ssl_category())
                ++m_refused_handshakes;
            return;
        }
        serve_stream(tls, id);
    }

    // The TCP socket under a stream.
    static boost::asio::ip::tcp::socket& tcp_of(boost::asio::ip::tcp::socket& s) { return s; }
    template <class Stream> static boost::asio::ip::tcp::socket& tcp_of(boost::asio::ssl::stream<Stream>& s)
    {
        return s.next_layer();
    }
    // Writes `data`, no faster than the rate limit allows the connection
    // that began at `start` and has sent `sent` bytes so far.
    template <class Stream> void write_paced(Stream& s, std::string const& data,
                                             std::chrono::steady_clock::time_point start, std::int64_t& sent,
                                             boost::system::error_code& ec)
    {
        std::int64_t const rate = m_rate_limit;
        std::size_t const step = rate > 0 ? 64 * 1024 : data.size();
        for (std::size_t at = 0; at < data.size() && !ec && !m_listener.stopping(); at += step) {
            if (rate > 0)
                std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / rate));
            std::size_t const n = std::min(step, data.size() - at);
            std::size_t const written = boost::asio::write(s, boost::asio::buffer(data.data() + at, n), ec);
            sent += std::int64_t(written);
            m_bytes_sent += std::int64_t(written);
        }
    }
    template <class Stream> void serve_stream(Stream& s, int id)
    {
        auto const started = std::chrono::steady_clock::now();
        std::int64_t sent = 0;
        boost::asio::streambuf buf;
        std::string held;
        int answered = 0;
        for (;;) {
            boost::system::error_code ec;
            std::size_t const n = boost::asio::read_until(s, buf, "\r\n\r\n", ec);
            if (ec || m_listener.stopping())
                return;
            std::string text(boost::asio::buffers_begin(buf.data()),
                             boost::asio::buffers_begin(buf.data()) + std::ptrdiff_t(n));
            buf.consume(n);
            http_request r;
            r.text = text;
            r.connection = id;
            std::size_t const sp1 = text.find(' '), sp2 = text.find(' ', sp1 + 1);
            r.target = text.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t const rp = text.find("\r\nRange: ");
            if (rp != std::string::npos)
                r.range = text.substr(rp + 9, text.find("\r\n", rp + 9) - rp - 9);
            script sc;
            int end_after = 0;
            ending how = ending::fin;
            {
                std::lock_guard<std::mutex> l(m_mutex);
                r.index = int(m_requests.size());
                m_requests.push_back(r);
                sc = m_script;
                end_after = m_end_after;
                how = m_ending;
            }
            std::optional<std::vector<std::string>> pieces;
            if (sc)
                pieces = sc(r);
            bool const last = end_after > 0 && ++answered >= end_after;
            if (!pieces && last && how == ending::connection_close) {
                std::string a = serve(r);
                a.insert(a.find("\r\n") + 2, "Connection: close\r\n");
                pieces = std::vector<std::string>{a};
            }
            if (pieces && pieces->size() == 1 && (*pieces)[0] == hold) {
                held += serve(r);
                continue;
            }
            if (!pieces)
                pieces = std::vector<std::string>{serve(r)};
            if (!held.empty() && !pieces->empty()) {
                (*pieces)[0] = held + (*pieces)[0];
                held.clear();
            }
            bool const reset_after = !pieces->empty() && pieces->back() == cut_reset;
            if (reset_after)
                pieces->back() = cut;
            bool const fin_after = !pieces->empty() && pieces->back() == cut_fin;
            if (fin_after)
                pieces->back() = cut;
            bool const cut_after = !pieces->empty() && pieces->back() == cut;
            if (cut_after)
                pieces->pop_back();
            if (pieces->empty() && !cut_after) {
                s.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
                return;
            }
            for (std::size_t i = 0; i < pieces->size(); ++i) {
                // Under Wine a write to a socket the listener has shut down
                // can still succeed: a long drip ends here instead.
                if (m_listener.stopping())
                    return;
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if ((*pieces)[i] == gate1 || (*pieces)[i] == gate2) {
                    int const gate = (*pieces)[i] == gate1 ? 1 : 2;
                    std::unique_lock<std::mutex> l(m_mutex);
                    // Bounded by the listener's end: a test that fails before
                    // opening it still ends.
                    while (!(m_open_gates & (1 << gate)) && !m_listener.stopping())
                        m_gate_opened.wait_for(l, std::chrono::milliseconds(50));
                    continue;
                }
                write_paced(s, (*pieces)[i], started, sent, ec);
                if (ec)
                    return;
            }
            if (reset_after) {
                m_listener.close(tcp_of(s), true);
                return;
            }
            if (last && how == ending::reset) {
                // As a server's plain close: a reset when the client's
                // further requests lie unread (answers not yet sent are
                // lost with it), else a clean close.
                m_listener.close(tcp_of(s), false);
                return;
            }
            if (cut_after && !fin_after) {
                s.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
                return;
            }
            if (last || fin_after) {
                // A clean close: no more answers, and the client's further
                // requests read and dropped until it closes too.
                s.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
                char sink[4096];
                while (!ec)
                    tcp_of(s).read_some(boost::asio::buffer(sink), ec);
                return;
            }
        }
    }

    std::filesystem::path m_root;
    mutable std::mutex m_mutex;
    script m_script;
    std::vector<http_request> m_requests;
    int m_end_after = 0;
    ending m_ending = ending::fin;
    std::optional<boost::asio::ssl::context> m_tls;
    std::atomic<int> m_failed_handshakes{0};
    std::atomic<int> m_refused_handshakes{0};
    int m_open_gates = 0;
    std::condition_variable m_gate_opened;
    std::atomic<std::int64_t> m_rate_limit{0};
    std::atomic<std::int64_t> m_bytes_sent{0};
    // Last, so that it stops its threads before the members they use go.
    loopback_listener m_listener{[this](boost::asio::ip::tcp::socket& s, int id) { serve_connection(s, id); }};
};

} // namespace tg::test
