// A game's ways of ending, for the exit tests: each mode starts as a game would and ends at once.
//   preload          preload_opengl, then exit(0) at once
//   preload-loading  preload_opengl, then exit(0) as soon as the driver's libraries are in the
//                    process (the helper is then still setting the driver up)
//   allegro-exit     preload_opengl and Allegro started, then exit(0): a game's own refusal
//   window-exit      open_window, then exit(0) with the window open
//   window-return    open_window, then return 0 from main with the window open
//   window-close     open_window, close_window, return 0
//   refused-size     open_window(0, 0, ...): one line, return 1
// Prints "exit_program: <mode>" just before ending (status 0), or the refusal's line (status 1).
#include <allegro.h>
#include <link.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "present/present.h"

namespace {

// True once a library of the OpenGL driver (this software renderer's LLVM) is loaded.
bool driver_loaded(void)
{
    return dl_iterate_phdr([](dl_phdr_info *info, size_t, void *) -> int {
        return info->dlpi_name && std::strstr(info->dlpi_name, "libLLVM") ? 1 : 0;
    }, nullptr) != 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    auto told = [&](int status) {
        std::printf("exit_program: %s\n", mode);
        std::fflush(stdout);
        return status;
    };
    if (!std::strcmp(mode, "preload")) {
        preload_opengl();
        std::exit(told(0));
    }
    if (!std::strcmp(mode, "preload-loading")) {
        preload_opengl();
        while (!driver_loaded()) {
        }
        std::exit(told(0));
    }
    if (!std::strcmp(mode, "allegro-exit")) {
        preload_opengl();
        if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) return 1;
        std::exit(told(0));
    }
    bool refused = !std::strcmp(mode, "refused-size");
    BITMAP *frame = open_window(refused ? 0 : 320, refused ? 0 : 240, 0, "exit_program");
    if (!frame) {
        std::fprintf(stderr, "exit_program: %s\n", toolkit_error);
        return 1;
    }
    if (!std::strcmp(mode, "window-exit")) std::exit(told(0));
    if (!std::strcmp(mode, "window-close")) close_window();
    else if (std::strcmp(mode, "window-return")) {
        std::fprintf(stderr, "exit_program: unknown mode '%s'\n", mode);
        return 2;
    }
    return told(0);
}
END_OF_MAIN()
