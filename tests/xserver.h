// A private virtual X display (Xvfb) for one test process, so that no other test's
// window is in the way of what it reads back from the screen.
#pragma once

#include <allegro.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct server {
    pid_t pid = -1;
    std::string name;  // ":N", empty when no server could be started
    // extra names an extension to leave out ("GLX": a display without OpenGL); screen is
    // Xvfb's WxHxD for screen 0.
    explicit server(const char *extra = nullptr, const char *screen = "1024x768x24")
    {
        // Xvfb takes the first display number free on this machine and writes it to the pipe once
        // it accepts clients: tests started in parallel never race for a number, and none waits.
        int number_pipe[2];
        if (pipe2(number_pipe, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // The copy on 3 is left open across exec; when the pipe already is 3 (a test started
            // with its standard input closed), its close-on-exec flag is cleared instead.
            if (number_pipe[1] == 3) fcntl(3, F_SETFD, 0);
            else dup2(number_pipe[1], 3);
            // -noreset: an X server resets when its last client leaves, and a client connecting
            // during the reset is dropped (Allegro failing to start, a SIGPIPE, a window that never
            // shows); here clients come and go all the time (the start-up probe, xdotool, programs).
            const char *argv[] = {"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", screen, "-nolisten", "tcp",
                                  extra ? "-extension" : nullptr, extra, nullptr};
            execvp("Xvfb", (char **)argv);
            _exit(127);
        }
        close(number_pipe[1]);
        std::string number;
        char c = 0;
        // A server that cannot start ends, which closes the pipe; one that hangs is given a minute.
        pollfd readable{number_pipe[0], POLLIN, 0};
        while (poll(&readable, 1, 60000) == 1 && read(number_pipe[0], &c, 1) == 1 && c != '\n') number += c;
        close(number_pipe[0]);
        if (pid > 0 && !number.empty() && c == '\n') {
            if (Display *d = XOpenDisplay((":" + number).c_str())) {
                XCloseDisplay(d);
                name = ":" + number;
                return;
            }
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    server(const server &) = delete;
    server &operator=(const server &) = delete;
    ~server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts Allegro on the X display, which accepts clients once the server is made (it has told
// its number and taken a client). Says why on stderr when it does not start.
inline int start_allegro_on_x(const char *who)
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) == 0) return 0;
    std::fprintf(stderr, "%s: Allegro did not start on %s (errno %d): %s\n", who,
                 getenv("DISPLAY") ? getenv("DISPLAY") : "(no DISPLAY)", errno, allegro_error);
    return -1;
}
