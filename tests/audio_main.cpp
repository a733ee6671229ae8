// Test entry for the music routines: Allegro on an X display (its timer and sound need it),
// no graphics mode. Each test that listens installs the sound itself.
#include <allegro.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "xserver.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    static server x("GLX");  // a display of its own, as every test process has; no OpenGL in it
    if (x.name.empty()) {
        std::fprintf(stderr, "audio_tests: cannot start Xvfb\n");
        return 2;
    }
    setenv("DISPLAY", x.name.c_str(), 1);
    if (start_allegro_on_x("audio_tests") != 0) return 2;
    if (install_timer() != 0) return 3;
    return RUN_ALL_TESTS();
}
