// Test entry for the music routines: Allegro on the X display (its timer and sound need it),
// no graphics mode. Each test that listens installs the sound itself.
#include <allegro.h>
#include <gtest/gtest.h>
#include <cerrno>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) return 2;
    if (install_timer() != 0) return 3;
    return RUN_ALL_TESTS();
}
