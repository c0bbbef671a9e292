// opentracker, the tracker Debian ships and the demo runs, on 127.0.0.1,
// started as the publisher starts it: TCP only, serving the torrents of its
// white list (native build only).
#pragma once

#include "tests/engine/server_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tg::test {

class opentracker_server
{
public:
    // `info_hashes`: the v1 info-hashes it serves, 40 hex digits each; it
    // refuses announces of any other torrent.
    opentracker_server(std::string const& opentracker, std::vector<std::string> const& info_hashes)
    {
        write_white_list(info_hashes);
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt)
            start(opentracker);
    }
    ~opentracker_server() { stop(); }
    opentracker_server(opentracker_server const&) = delete;
    opentracker_server& operator=(opentracker_server const&) = delete;

    bool running() const { return m_pid > 0; }
    int port() const { return m_port; }
    std::string announce_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/announce"; }

private:
    void write_white_list(std::vector<std::string> const& info_hashes)
    {
        std::ofstream list(m_dir / "whitelist");
        for (auto const& h : info_hashes)
            list << h << '\n';
        list.close();
        // Started as root, it drops to an unprivileged user before it reads
        // the list.
        namespace fs = std::filesystem;
        fs::permissions(m_dir.path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
        fs::permissions(m_dir / "whitelist",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
    }

    void start(std::string const& opentracker)
    {
        m_port = free_loopback_port();
        std::string const d = m_dir.path().string();
        std::string const port = std::to_string(m_port);
        std::string const list = d + "/whitelist";
        std::string const log = d + "/opentracker.log";
        pid_t const pid = fork();
        if (pid == 0) {
            // Started as root it confines itself to its working folder.
            if (chdir(d.c_str()) != 0)
                _exit(127);
            int const out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            // With a TCP port only it opens no UDP socket.
            execl(opentracker.c_str(), opentracker.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), "-w", list.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        m_pid = pid;
        wait_accepting(m_pid, m_port);
    }

    void stop() { end_server_process(m_pid); }

    temp_dir m_dir{"opentracker"};
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace tg::test
