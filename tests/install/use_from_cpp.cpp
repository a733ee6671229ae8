// A C++ program using the installed toolkit through find_package(nuvolagl). It has globals of its
// own under the names the toolkit uses inside (gl, buf, frame, fps, data, score): they stay the
// program's. Status 0 when every check held.
#include <allegro.h>

#define NUVOLAGL_OWN_BUF_AND_GL  // this program's buf and gl are its own
#include <nuvolagl/present/present.h>
#include <nuvolagl/fx/pacer.h>
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/fx/transitions.h>
#include <nuvolagl/version.h>

#include <cstdio>
#include <cstring>

int gl = 7;
double buf = 2.5;
long frame = 11;
int fps = 12;
const char *data = "the program's data";
char score[4] = "abc";

int main()
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
    set_color_depth(32);
    BITMAP *target = create_bitmap(64, 48);
    BITMAP *image = create_bitmap(8, 8);
    BITMAP *work = create_bitmap(64, 48);
    BITMAP *display = create_bitmap(64, 48);
    clear_to_color(image, makecol(0, 0, 255));
    clear_bitmap(target);

    livscroll(image, target, 16, 8, 1, 1, 10, 10, 64);  // the 8x7 view a quarter turn about (4, 4)
    int touching = collisione(64, 48, image, 8, 8, 0, 0, image, 4, 4);
    for (int i = 0; i < 3; i++) doppiobuffering(0, work, display, 1, 0, 2);
    int ended = 0;
    for (int i = 0; i < 10 && !ended; i++)
        ended = dissolvcas(work, display, nullptr, makecol(255, 0, 0), nullptr, makecol(0, 255, 0), 4, 4, 2);

    int failures = 0;
    auto expect = [&](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "use_from_cpp: %s\n", what);
            failures++;
        }
    };
    expect(getpixel(target, 13, 13) == makecol(0, 0, 255), "the turned plane is not drawn");
    expect(touching == 1, "overlapping sprites do not collide");
    expect(ended == 1, "the random-block dissolve of a 4x4 picture did not end");
    expect(getpixel(display, 1, 1) == makecol(0, 255, 0), "the dissolve did not reach its picture");
    expect(gl == 7 && buf == 2.5 && frame == 11 && fps == 12 && !std::strcmp(data, "the program's data") &&
               !std::strcmp(score, "abc"),
           "the toolkit wrote to the program's own globals");
    destroy_bitmap(target);
    destroy_bitmap(image);
    destroy_bitmap(work);
    destroy_bitmap(display);
    std::printf("nuvolagl %s from C++: %s\n", NUVOLAGL_VERSION_STRING, failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
END_OF_MAIN()
