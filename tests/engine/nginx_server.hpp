// nginx on 127.0.0.1 serving a folder with its own range and keep-alive
// handling, started from a config in a temporary folder (native build only);
// over TLS when given a certificate and key.
#pragma once

#include "tests/engine/server_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tg::test {

// Owns one nginx child process for its lifetime; the temporary folder holds its config, pid file,
// error log and temp paths, and the destructor ends the process.
class nginx_server
{
public:
    // `rate_limit`: bytes per second per connection, 0 for none.
    nginx_server(std::string const& nginx, std::filesystem::path const& root, long rate_limit = 0)
    {
        // Each attempt takes a new port and rewrites nginx.conf; wait_accepting leaves m_pid at -1
        // when nginx exits (say, because the port was taken meanwhile) or never accepts, so up to
        // five attempts are made and running() reports the outcome.
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt)
            start(nginx, root, rate_limit);
    }
    // TLS with this certificate chain and key (PEM files).
    nginx_server(std::string const& nginx, std::filesystem::path const& root, std::string const& certificate,
                 std::string const& key)
        : m_tls_lines("    ssl_certificate " + certificate + ";\n    ssl_certificate_key " + key + ";\n")
    {
        // m_tls_lines is set before start runs, so every config written carries " ssl" on the
        // listen line and the certificate lines.
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt)
            start(nginx, root, 0);
    }
    ~nginx_server() { stop(); }
    nginx_server(nginx_server const&) = delete;
    nginx_server& operator=(nginx_server const&) = delete;

    bool running() const { return m_pid > 0; }
    int port() const { return m_port; }
    std::string url(std::string const& path) const
    {
        return (m_tls_lines.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(m_port) + path;
    }
    std::string error_log() const
    {
        return std::string(read_file(m_dir.path() / "error.log").data(), read_file(m_dir.path() / "error.log").size());
    }

private:
    void start(std::string const& nginx, std::filesystem::path const& root, long rate_limit)
    {
        // The port is freed again before nginx binds it, so another process can take it first; the
        // constructor's retries cover that.
        m_port = free_loopback_port();
        std::string const d = m_dir.path().string();
        std::filesystem::create_directories(m_dir.path() / "tmp");
        std::ofstream conf(m_dir.path() / "nginx.conf");
        // With daemon and master process off, the forked process itself serves, so m_pid is the
        // process that gets signalled and reaped.
        conf << "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\n"
             << "error_log " << d << "/error.log;\nevents { worker_connections 512; }\nhttp {\n  access_log off;\n"
             << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
             << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n"
             << "  scgi_temp_path " << d << "/tmp;\n  keepalive_requests 1000000;\n  sendfile on;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << (m_tls_lines.empty() ? "" : " ssl") << ";\n"
             << m_tls_lines << "    root " << root.string() << ";\n"
             << (rate_limit > 0 ? "    limit_rate " + std::to_string(rate_limit) + ";\n" : "") << "  }\n}\n";
        // Flushed before the fork so that the child reads a complete config.
        conf.close();
        pid_t const pid = fork();
        if (pid == 0) {
            execl(nginx.c_str(), nginx.c_str(), "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e",
                  (d + "/error.log").c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit skips the parent's copied destructors and atexit
            // handlers.
            _exit(127);
        }
        m_pid = pid;
        wait_accepting(m_pid, m_port);
    }

    void stop() { end_server_process(m_pid); }

    std::string m_tls_lines; // the server block's certificate lines, empty for plain HTTP
    temp_dir m_dir{"nginx"};
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace tg::test
