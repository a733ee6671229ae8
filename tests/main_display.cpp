// Test entry for routines that need the OpenGL display: Allegro on X11, a 640x480
// AllegroGL mode (a window under Xvfb), 32-bit colour.
#include <allegro.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>

#include "present/present.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        std::fprintf(stderr, "display_tests: cannot start Allegro (is DISPLAY set?)\n");
        return 2;
    }
    install_keyboard();
    set_color_depth(32);
    gfxGL(640, 480, 1, 32);
    if (!gfx_driver) {
        std::fprintf(stderr, "display_tests: no OpenGL mode: %s\n", allegro_error);
        return 2;
    }
    return RUN_ALL_TESTS();
}
