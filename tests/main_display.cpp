// Test entry for routines that need the OpenGL display: Allegro on X11, a 640x480
// AllegroGL mode (a window under Xvfb), 32-bit colour.
#include <allegro.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "present/present.h"
#include "xserver.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Each test process gets a display of its own: windows of tests running in parallel
    // would otherwise cover each other and spoil what is read back from the screen.
    static server x;
    if (x.name.empty()) {
        std::fprintf(stderr, "display_tests: cannot start Xvfb\n");
        return 2;
    }
    setenv("DISPLAY", x.name.c_str(), 1);
    if (start_allegro_on_x("display_tests") != 0) return 2;
    install_keyboard();
    set_color_depth(32);
    // A title of its own, so that tests reading the display back find this process's window.
    char title[64];
    std::snprintf(title, sizeof title, "display_tests %d", (int)getpid());
    set_window_title(title);
    gfxGL(640, 480, 1, 32);
    if (!gfx_driver) {
        std::fprintf(stderr, "display_tests: no OpenGL mode: %s\n", allegro_error);
        return 2;
    }
    return RUN_ALL_TESTS();
}
