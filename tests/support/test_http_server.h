// Starts tools/testserver/http_server.py for one test and talks to its
// control endpoints. Under Wine the server runs on the host: CreateProcessW
// of the host's Python (a Unix program, reached through Z:) starts it
// detached, so it is ended by its shutdown endpoint when the object goes,
// and by its own --max-seconds when a test dies. Natively it is a child
// process. Only 127.0.0.1; the port is read back from a port file.
//
// Link tg_test_http_server. Test thread only; every call blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include "tests/support/host_path.h"
#else
#include "tests/support/child_reaping.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
// Handed to posix_spawn below, so the server runs with this process's environment.
extern char** environ;
#endif

// One request as the server recorded it, rebuilt by Requests() from its raw bytes; the fields
// other than raw are filled from the head only.
struct RecordedRequest
{
    std::string requestLine;
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string raw; // head and body as received

    // The first header of that name (case-insensitive); empty when none.
    std::string Header(const std::string& name) const
    {
        // Both names are lowered on every comparison, and the first match wins, so a repeated
        // header yields its earliest value.
        for (const auto& h : headers)
            if (Lower(h.first) == Lower(name))
                return h.second;
        return std::string();
    }
    // Lowers ASCII letters only; every other byte passes through unchanged.
    static std::string Lower(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
};

class TestHttpServer
{
public:
    TestHttpServer() = default;
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;
    ~TestHttpServer() { Stop(); }

    // Starts the server and waits (at most 20 s) for its port.
    bool Start(int maxSeconds = 300)
    {
        // Shared by every TestHttpServer in the process. Together with the pid and a steady-clock
        // tick, it gives each Start its own port file, so neither a parallel test process nor an
        // earlier start in this one can supply a stale port.
        static int counter = 0;
        // TG_BINARY_DIR is a Unix path; on Windows it goes through HostPath before use.
        const std::string dir = std::string(TG_BINARY_DIR) + "/testserver";
#ifdef _WIN32
        CreateDirectoryW(HostPath(dir).c_str(), nullptr);
        const unsigned long pid = GetCurrentProcessId();
#else
        mkdir(dir.c_str(), 0777);
        const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
        m_portFile = dir + "/" + std::to_string(pid) + "-" + std::to_string(++counter) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".port";
        // Removes any leftover file of that name, so the loop below reads only a port this server
        // writes.
        std::remove(LocalPath(m_portFile).c_str());
#ifdef _WIN32
        std::wstring cmd = HostPath(TG_PYTHON) + L" " + Widen(TG_TESTSERVER_SCRIPT) + L" --port-file " +
            Widen(m_portFile) + L" --max-seconds " + std::to_wstring(maxSeconds);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        // Started without flags; both handles are closed at once because nothing here waits on the
        // process or reads its exit code.
        if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
#else
        const std::string maxText = std::to_string(maxSeconds);
        const char* argv[] = {TG_PYTHON,       TG_TESTSERVER_SCRIPT, "--port-file", m_portFile.c_str(),
                              "--max-seconds", maxText.c_str(),      nullptr};
        if (posix_spawn(&m_child, TG_PYTHON, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return false;
#endif
        // At most 1000 tries with a 20 ms sleep after each failed read, about 20 s. A missing
        // file, or one without a number yet, counts as a failed read, and the loop ends at the
        // first non-zero port.
        for (int i = 0; i < 1000 && m_port == 0; ++i) {
            std::ifstream in(LocalPath(m_portFile));
            int port = 0;
            if (in >> port)
                m_port = static_cast<uint16_t>(port);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_port != 0;
    }

    void Stop()
    {
        // A shutdown request is sent only while a port is known. Zeroing m_port and m_child makes
        // a second call, such as the destructor after an explicit Stop, send nothing and reap
        // nothing.
        if (m_port != 0)
            Control("POST", "shutdown", "");
        m_port = 0;
#ifndef _WIN32
        if (m_child > 0) {
            // Gives the server 5 s to act on the shutdown request before it is killed.
            tg::test::reap_child(m_child, std::chrono::seconds(5));
            m_child = 0;
        }
#endif
        if (!m_portFile.empty())
            std::remove(LocalPath(m_portFile).c_str());
    }

    uint16_t Port() const
    {
        return m_port;
    }
    // Also the prefix that the server's redirect Location headers carry, as the test of /m checks.
    std::string Base() const
    {
        return "http://127.0.0.1:" + std::to_string(m_port);
    }
    std::wstring Url(const std::string& path) const
    {
        return Widen(Base() + path);
    }

    // routeJson: a route object as the server's header describes, e.g.
    // R"({"path": "/a", "status": 404})". True when the server took it.
    bool Route(const std::string& routeJson)
    {
        // Control returns only the answer body, so success means the server answered exactly "ok".
        return Control("POST", "route", routeJson) == "ok";
    }
    bool Reset()
    {
        return Control("POST", "reset", "") == "ok";
    }

    std::vector<RecordedRequest> Requests()
    {
        std::vector<RecordedRequest> out;
        // One line per request, each its raw bytes as two hex digits per byte; for example "4745"
        // becomes "GE". A trailing odd digit is ignored by the i + 1 bound.
        std::istringstream lines(Control("GET", "requests.hex", ""));
        std::string hex;
        while (std::getline(lines, hex)) {
            RecordedRequest r;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                r.raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            // Without a blank line, headEnd is npos and the whole raw text is read as the head.
            const size_t headEnd = r.raw.find("\r\n\r\n");
            std::istringstream head(r.raw.substr(0, headEnd));
            std::string line;
            std::getline(head, line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            r.requestLine = line;
            // Splitting at the first and last space keeps a target that contains spaces whole. For
            // "GET /a?x=<1>&y=a b HTTP/1.1" the target is "/a?x=<1>&y=a b". With a single space,
            // last equals first, and target and version stay empty.
            const size_t first = line.find(' '), last = line.rfind(' ');
            r.method = line.substr(0, first);
            if (first != std::string::npos && last > first) {
                r.target = line.substr(first + 1, last - first - 1);
                r.version = line.substr(last + 1);
            }
            while (std::getline(head, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // Lines without a colon are skipped. Only spaces after the colon are dropped;
                // trailing whitespace stays in the value.
                const size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                r.headers.emplace_back(line.substr(0, colon), line.substr(v));
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // The pattern a route's "body_size" sends.
    static std::string PatternBytes(size_t n)
    {
        // Byte i is i mod 251, so byte 251 is 0 again. The test of /cut compares the first 10
        // bytes against PatternBytes(10).
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(i % 251);
        return s;
    }

    // One control request; the answer's body ("" when unreachable).
    std::string Control(const std::string& method, const std::string& name, const std::string& body)
    {
        if (m_port == 0)
            return std::string();
        // HTTP/1.0, so the server closes the connection after answering, which Exchange needs
        // because it reads until the peer closes.
        const std::string request = method + " /__control/" + name + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer = Exchange(request);
        const size_t headEnd = answer.find("\r\n\r\n");
        // An answer without a complete head yields "", the same as an unreachable server.
        return headEnd == std::string::npos ? std::string() : answer.substr(headEnd + 4);
    }

    // Sends raw bytes on a fresh connection; everything received until the
    // server closes it (or 10 s pass without data).
    std::string RawExchange(const std::string& bytes)
    {
        return Exchange(bytes);
    }

private:
    static std::wstring Widen(const std::string& s)
    {
        return std::wstring(s.begin(), s.end());
    }

#ifdef _WIN32
    static std::string LocalPath(const std::string& unixPath)
    {
        const std::wstring w = HostPath(unixPath);
        return std::string(w.begin(), w.end());
    }
    using Socket = SOCKET;
    static void CloseSocket(Socket s)
    {
        closesocket(s);
    }
    static bool Valid(Socket s)
    {
        return s != INVALID_SOCKET;
    }
#else
    static std::string LocalPath(const std::string& unixPath)
    {
        return unixPath;
    }
    using Socket = int;
    static void CloseSocket(Socket s)
    {
        close(s);
    }
    static bool Valid(Socket s)
    {
        return s >= 0;
    }
#endif

    std::string Exchange(const std::string& request)
    {
#ifdef _WIN32
        // Winsock is started once per process, on the first exchange, by the initialisation of
        // this function-local static.
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started)
            return std::string();
#endif
        Socket s = socket(AF_INET, SOCK_STREAM, 0);
        if (!Valid(s))
            return std::string();
#ifdef _WIN32
        // After 10 s without data, recv fails and the loop below ends with whatever had arrived.
        DWORD timeout = 10000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
        timeval timeout = {10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(0x7F000001);
        std::string answer;
        // The request goes out in one send; if fewer bytes are sent, nothing is read and the
        // answer is "".
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
            char buf[4096];
            for (;;) {
                // 0 means the server closed the connection; a negative value means an error or the
                // receive timeout.
                const int n = static_cast<int>(recv(s, buf, sizeof buf, 0));
                if (n <= 0)
                    break;
                answer.append(buf, static_cast<size_t>(n));
            }
        }
        CloseSocket(s);
        return answer;
    }

    // 0 means not started or already stopped; Control and Stop test it.
    uint16_t m_port = 0;
    std::string m_portFile;
#ifndef _WIN32
    // 0 means no child process to reap.
    pid_t m_child = 0;
#endif
};
