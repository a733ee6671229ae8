// A private virtual X display (Xvfb) for one test process, so that no other test's
// window is in the way of what it reads back from the screen.
#pragma once

#include <allegro.h>
#include <X11/Xlib.h>
#include <fcntl.h>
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
    explicit server(const char *extra = nullptr, const char *screen = "1024x768x24")
    {
        // Display numbers of our own, spread by process id; the next one when a number is taken.
        for (int attempt = 0; attempt < 8 && name.empty(); attempt++) {
            int n = 300 + (getpid() * 7 + attempt * 131) % 3000;
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(lock.c_str(), F_OK) == 0) continue;
            std::string display = ":" + std::to_string(n);
            pid = fork();
            if (pid == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                const char *argv[] = {"Xvfb", display.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                                      extra ? "-extension" : nullptr, extra, nullptr};
                execvp("Xvfb", (char **)argv);
                _exit(127);
            }
            for (int i = 0; i < 200; i++) {  // until it accepts clients, or is gone
                if (Display *d = XOpenDisplay(display.c_str())) {
                    XCloseDisplay(d);
                    name = display;
                    break;
                }
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                usleep(25000);
            }
            if (name.empty() && pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
    }
    ~server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts Allegro on the X display, trying again a few times: under heavy parallel load its
// X driver was seen failing once in a while on a display that accepts clients. Says why on stderr.
inline int start_allegro_on_x(const char *who)
{
    for (int attempt = 1; attempt <= 5; attempt++) {
        if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) == 0) return 0;
        std::fprintf(stderr, "%s: Allegro did not start on %s (attempt %d, errno %d): %s\n", who,
                     getenv("DISPLAY") ? getenv("DISPLAY") : "(no DISPLAY)", attempt, errno, allegro_error);
        usleep(300000);
    }
    return -1;
}
