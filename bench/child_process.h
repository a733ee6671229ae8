// Programs a benchmark starts beside itself: on a display, optionally pinned to processors 0 and 1,
// with a pipe to their standard input and one from their standard output.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A started program: its pid, its standard input's writing end and its standard output.
struct child {
    pid_t pid = -1;
    int input = -1;
    FILE *output = nullptr;
};

// Starts args[0] with args on display (null: this one's), pinned to processors 0 and 1 when
// pin_to_two, input written to its standard input, which stays open until finish.
inline child start_child(const std::vector<std::string> &args, const char *display, const std::string &input,
                         bool pin_to_two = false)
{
    child c;
    int in[2], out[2];
    if (pipe(in) != 0) return c;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return c;
    }
    c.pid = fork();
    if (c.pid == 0) {
        if (pin_to_two) {
            cpu_set_t two;
            CPU_ZERO(&two);
            CPU_SET(0, &two);
            CPU_SET(1, &two);
            sched_setaffinity(0, sizeof two, &two);
        }
        if (display) setenv("DISPLAY", display, 1);
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    c.input = in[1];
    c.output = fdopen(out[0], "r");
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(c.input, input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += (size_t)n;
    }
    return c;
}

// Closes the child's input and output and waits for it to end; its wait status (-1: none started).
inline int finish(child &c)
{
    if (c.input >= 0) close(c.input);
    if (c.output) fclose(c.output);
    int status = -1;
    if (c.pid > 0) waitpid(c.pid, &status, 0);
    c = child();
    return status;
}
