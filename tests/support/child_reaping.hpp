// The end of a child process a native test started and has asked to end
// (a signal, a shutdown request): it gets `grace` to go, then it is
// killed. Reaped either way, so that no test leaves a process or a zombie.
#pragma once

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

namespace tg::test {

inline void reap_child(pid_t pid, std::chrono::milliseconds grace)
{
    int status = 0;
    auto const deadline = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tg::test
