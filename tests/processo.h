// A program started by a test and its output: the demo and the examples are tested as users run them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The whole content of a file; empty when it cannot be read.
inline std::string leggi(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// bin started with args, in directory dir (the test's own when empty), on display (none when
// null), its stdout and stderr kept in the file out. PATH is emptied so that Allegro's message
// goes to the console rather than to a dialog window that waits for a click. Killed if still
// running when the test lets go of it.
struct processo {
    pid_t pid = -1;
    int finito = -1;  // the exit status once it has ended
    std::string out;
    processo(const std::string &bin, const std::vector<std::string> &args, const std::string &dir,
             const char *display, const std::string &output)
        : out(output)
    {
        pid = fork();
        if (pid != 0) return;
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("PATH", "/nonexistent", 1);
        if (display) setenv("DISPLAY", display, 1);
        else unsetenv("DISPLAY");
        std::vector<char *> argv{(char *)bin.c_str()};
        for (auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    processo(const processo &) = delete;
    processo &operator=(const processo &) = delete;
    // The exit status (128 + signal when killed), or -1 when it still runs after the wait.
    // Once it has ended, later calls give the same status at once.
    int fine(std::chrono::milliseconds wait)
    {
        if (pid <= 0) return finito;
        auto until = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                finito = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return finito;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string output() const { return leggi(out); }
    ~processo()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};
