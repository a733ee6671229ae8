// A program started by a test and its output: the demo and the examples are tested as users run them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xshot.h"

// The whole content of a file; empty when it cannot be read.
inline std::string read_whole_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// bin started with args, in directory dir (the test's own when empty), on display (none when
// null), its stdout and stderr kept in the file out, with the environment a user has (PATH
// included). Killed if still running when the test lets go of it. Its end and its output are
// waited for on what the kernel tells (a pidfd, inotify on the output file), never by polling.
struct started_program {
    pid_t pid = -1;
    int pidfd = -1;      // readable once the program has ended
    int exit_code = -1;  // the exit status once it has ended
    struct rusage usage = {};  // what it used (peak memory, processor time) once it has ended
    std::string out;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    started_program(const std::string &bin, const std::vector<std::string> &args, const std::string &dir,
                    const char *display, const std::string &output)
        : out(output)
    {
        close(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));  // there to be watched
        pid = fork();
        if (pid != 0) {
            if (pid > 0) pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
            if (pid > 0 && pidfd < 0) std::fprintf(stderr, "process.h: no pidfd for %d: %s\n", (int)pid, std::strerror(errno));
            return;
        }
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (display) setenv("DISPLAY", display, 1);
        else unsetenv("DISPLAY");
        std::vector<char *> argv{(char *)bin.c_str()};
        for (auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    started_program(const started_program &) = delete;
    started_program &operator=(const started_program &) = delete;
    // The exit status (128 + signal when killed), or -1 when it still runs after the wait.
    // Once it has ended, later calls give the same status at once.
    int wait_for_exit(std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (ended()) return exit_code;
            if (!wait_for_event(-1, until)) return -1;
        }
    }
    // Waits until the program has printed text, true then; false when it ended first or the wait ran out.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch >= 0) inotify_add_watch(watch, out.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
        bool found = false;
        for (;;) {
            if ((found = output().find(text) != std::string::npos)) break;
            if (ended()) {
                found = output().find(text) != std::string::npos;
                break;
            }
            if (!wait_for_event(watch, until)) break;
            char events[4096];
            while (watch >= 0 && read(watch, events, sizeof events) > 0) {
            }
        }
        if (watch >= 0) close(watch);
        return found;
    }
    std::string output() const { return read_whole_file(out); }
    ~started_program()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pidfd >= 0) close(pidfd);
    }

  private:
    // True once the program has ended (its status in exit_code), reaped without waiting.
    bool ended()
    {
        if (pid <= 0) return true;
        int status = 0;
        if (wait4(pid, &status, WNOHANG, &usage) != pid) return false;
        pid = -1;
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // Sleeps until the program ends or fd (-1: none) is readable; false when until came first.
    bool wait_for_event(int fd, std::chrono::steady_clock::time_point until)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched[2] = {{pidfd, POLLIN, 0}, {fd, POLLIN, 0}};
        poll(watched, fd >= 0 ? 2 : 1, (int)std::min<long long>(left.count(), INT32_MAX));
        return true;
    }
};

// Holds Escape in the window titled title on display until the program has ended (as a user
// holds it until the window goes), then lets it go; the program's exit status, -1 when it did
// not end within wait, -2 when no such window was found.
inline int hold_escape_until_exit(started_program &p, const std::string &display, const std::string &title,
                                  std::chrono::milliseconds wait)
{
    auto until = std::chrono::steady_clock::now() + wait;
    Window window = wait_for_window(display.c_str(), title.c_str(), 0, 0, wait);
    if (!window) return -2;
    std::string env = "export DISPLAY=" + display + "; ";
    std::system((env + "timeout 5 xdotool mousemove --window " + std::to_string(window) +
                 " 10 10; timeout 5 xdotool keydown Escape").c_str());
    int status = p.wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    std::system((env + "timeout 5 xdotool keyup Escape").c_str());
    return status;
}
