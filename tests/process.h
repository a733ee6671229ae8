// A program started by a test and its output: the demo and the examples are tested as users run them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
// included). Killed if still running when the test lets go of it.
struct started_program {
    pid_t pid = -1;
    int exit_code = -1;  // the exit status once it has ended
    struct rusage usage = {};  // what it used (peak memory, processor time) once it has ended
    std::string out;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    started_program(const std::string &bin, const std::vector<std::string> &args, const std::string &dir,
                    const char *display, const std::string &output)
        : out(output)
    {
        pid = fork();
        if (pid != 0) return;
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
        if (pid <= 0) return exit_code;
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            int status = 0;
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                pid = -1;
                exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_code;
            }
            if (std::chrono::steady_clock::now() >= until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits until the program has printed text, true then; false when it ended first or the wait ran out.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (output().find(text) != std::string::npos) return true;
            if (wait_for_exit(std::chrono::milliseconds(0)) != -1) return output().find(text) != std::string::npos;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string output() const { return read_whole_file(out); }
    ~started_program()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Holds Escape in the window titled title on display until the program has ended (as a user
// holds it until the window goes), then lets it go; the program's exit status, -1 when it did
// not end within wait, -2 when no such window was found.
inline int hold_escape_until_exit(started_program &p, const std::string &display, const std::string &title,
                                  std::chrono::milliseconds wait)
{
    std::string env = "export DISPLAY=" + display + "; ";
    std::string find = env + "timeout 5 xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1";
    std::string window;
    auto until = std::chrono::steady_clock::now() + wait;
    while (window.empty() && std::chrono::steady_clock::now() < until) {
        if (FILE *f = popen(find.c_str(), "r")) {
            char line[64] = "";
            if (fgets(line, sizeof line, f)) window = std::string(line, strcspn(line, "\n"));
            pclose(f);
        }
        if (window.empty() && p.wait_for_exit(std::chrono::milliseconds(50)) != -1) break;
    }
    if (window.empty()) return -2;
    std::system((env + "timeout 5 xdotool mousemove --window " + window + " 10 10; timeout 5 xdotool keydown Escape")
                    .c_str());
    int status = p.wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    std::system((env + "timeout 5 xdotool keyup Escape").c_str());
    return status;
}
