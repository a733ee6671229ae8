// Start-up, failure reports and frame saving shared by the demo and the examples.
#include "app/startup.h"

#include "fx/pacer.h"
#include "present/present.h"

#include <loadpng.h>
#include <spawn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace startup {

namespace {

// Shows line in an xmessage window that closes by itself, in a session of its own so that
// nothing here waits for it; without xmessage on PATH nothing is shown.
void show_passing_dialog(const std::string &line)
{
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return;
    }
    for (int fd = 0; fd <= 2; fd++) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string seconds = std::to_string(DIALOG_SECONDS);
    const char *argv[] = {"xmessage", "-center", "-timeout", seconds.c_str(), line.c_str(), nullptr};
    pid_t pid;
    posix_spawnp(&pid, "xmessage", &files, &attributes, (char *const *)argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
}

}  // namespace

int fail(const char *program, const char *what)
{
    if (gfx_driver) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    std::string line = std::string(program) + ": " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    const char *display = getenv("DISPLAY");
    if (!isatty(2) && display && *display) show_passing_dialog(line);
    return 1;
}

namespace {

volatile sig_atomic_t stop_signal = 0;  // the SIGINT or SIGTERM that came, 0: none

void note_stop(int signal_number)
{
    stop_signal = signal_number;
}

// In place of Allegro's handlers for SIGINT and SIGTERM: note the signal; the next one is the default.
void catch_stop_signals(void)
{
    struct sigaction action = {};
    action.sa_handler = note_stop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

bool stop_asked(void)
{
    return stop_signal != 0;
}

int start(const char *program, int fullscreen, RGB *palette, bool (*files_sound)(std::string *why))
{
    char why[256];
    preload_opengl();  // while Allegro starts and the files are checked
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        std::snprintf(why, sizeof why, "cannot start Allegro: %s",
                      allegro_error[0] ? allegro_error : "no system driver (is an X display available?)");
        return fail(program, why);
    }
    if (install_keyboard() != 0) return fail(program, "cannot install the keyboard");
    set_color_depth(32);
    if (palette) set_palette(palette);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    if (!buf || !gl) return fail(program, "cannot make the 640x480 frame bitmaps: out of memory");
    clear_bitmap(buf);
    clear_bitmap(gl);
    std::string fault;
    if (files_sound && !files_sound(&fault)) return fail(program, fault.c_str());
    set_window_title(program);
    gfxGL(640, 480, fullscreen, 32);
    if (!gfx_driver) {
        std::snprintf(why, sizeof why, "cannot set the 640x480 32-bit OpenGL mode: %s", allegro_error);
        return fail(program, why);
    }
    set_doppiobuffering_wait(clear_gl_frame);  // doppiobuffering's mode 1 waits by OpenGL clears
    catch_stop_signals();  // after Allegro has set its own
    return 0;
}

int save_opaque_png(const char *path, BITMAP *picture)
{
    BITMAP *opaque = create_bitmap_ex(24, picture->w, picture->h);
    if (!opaque) return -1;
    blit(picture, opaque, 0, 0, 0, 0, picture->w, picture->h);
    int r = save_png(path, opaque, nullptr);
    destroy_bitmap(opaque);
    return r;
}

void announce(const char *program, const char *text)
{
    std::printf("%s: %s\n", program, text);
    std::fflush(stdout);
}

bool frame_number(const char *s, int *out)
{
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (*end || errno || v < 0 || v > 1000000) return false;
    *out = (int)v;
    return true;
}

}  // namespace startup
