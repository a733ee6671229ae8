// nuvolagl: a cloud flies over the sky in a fixed choreography until Escape is held.
// Every frame is drawn into a memory bitmap and shown through OpenGL.
#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nuvolagl/version.h>

#include "app/assets.h"
#include "app/choreo.h"
#include "app/startup.h"
#include "present/present.h"

static DATAFILE *dat = nullptr;
static BITMAP *cielo = nullptr;
static PALETTE colori;
static flight v;

static const char *const USAGE =
    "usage: nuvolagl [--frame N [--shot FILE.png]] [--version] [--help]\n"
    "Flies the cloud of nuvola.dat over cielo.bmp until Escape is held. Each is read from the working\n"
    "directory, or else from %s (where the installed demo keeps them).\n"
    "  --frame N          stop the choreography at frame N (0 is the first, black one) and keep\n"
    "                     showing it; prints \"nuvolagl: showing frame N\" once it is on screen\n"
    "  --shot FILE.png    with --frame N: save frame N as a PNG instead, and end\n"
    "Prints \"nuvolagl: frame loop running\" when its first frame is on screen.\n";

// The directory the installed demo's assets are in: NUVOLAGL_ASSETS_FROM_BIN, relative to the
// directory of this program's binary.
static std::string installed_assets()
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return NUVOLAGL_ASSETS_FROM_BIN;
    std::string bin(self, (size_t)length);
    return bin.substr(0, bin.rfind('/') + 1) + NUVOLAGL_ASSETS_FROM_BIN;
}

// name in the working directory when it is there (even unreadable), else the installed one when
// that is there, else name again, for the message that it is missing.
static std::string asset(const char *name)
{
    struct stat status;
    if (lstat(name, &status) == 0) return name;
    std::string installed = installed_assets() + "/" + name;
    return stat(installed.c_str(), &status) == 0 ? installed : name;
}

// What the command line asked for.
struct options {
    int frame = -1;              // the frame to stop at, -1 for none
    const char *shot = nullptr;  // the PNG to save it to, null for none
};

// Reads the command line into o. -1 to go on, else the status to end with: 0 after --version
// or --help, 2 after a one-line error on stderr.
static int read_options(int argc, char **argv, options *o)
{
    for (int i = 1; i < argc; i++) {
        const char *s = argv[i];
        if (!strcmp(s, "--version")) {
            std::printf("nuvolagl %s\n", NUVOLAGL_VERSION_STRING);
            return 0;
        }
        if (!strcmp(s, "--help") || !strcmp(s, "-h")) {
            std::printf(USAGE, installed_assets().c_str());
            return 0;
        }
        if (!strcmp(s, "--frame")) {
            if (i + 1 >= argc || !startup::frame_number(argv[i + 1], &o->frame)) {
                std::fprintf(stderr, "nuvolagl: --frame needs a frame number from 0 to 1000000\n");
                return 2;
            }
            i++;
            continue;
        }
        if (!strcmp(s, "--shot")) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                std::fprintf(stderr, "nuvolagl: --shot needs a file name\n");
                return 2;
            }
            o->shot = argv[++i];
            continue;
        }
        std::fprintf(stderr, "nuvolagl: unexpected argument '%s' (try --help)\n", s);
        return 2;
    }
    if (o->shot && o->frame < 0) {
        std::fprintf(stderr, "nuvolagl: --shot goes with --frame N\n");
        return 2;
    }
    return -1;
}

int main(int argc, char **argv)
{
    options o;
    int status = read_options(argc, argv, &o);
    if (status >= 0) return status;

    // The assets are loaded once the display is open (in AllegroGL's colour layout); a bad one is
    // told before the window opens. What can be told from the files' bytes alone is told before
    // anything starts, so that such a refusal never waits on the OpenGL driver loading.
    std::string why;
    if (!assets::sprite_file_sound(asset("nuvola.dat").c_str(), &why) ||
        !assets::background_found(asset("cielo.bmp").c_str(), &why))
        return startup::fail("nuvolagl", why.c_str());
    auto background_sound = [](std::string *why) { return assets::background_sound(asset("cielo.bmp").c_str(), why); };
    if (startup::start("nuvolagl", 1, colori, background_sound) != 0) return 1;
    dat = assets::load_sprite_file(asset("nuvola.dat").c_str(), &why);
    if (!dat) return startup::fail("nuvolagl", why.c_str());
    cielo = assets::load_background(asset("cielo.bmp").c_str(), colori, &why);
    if (!cielo) return startup::fail("nuvolagl", why.c_str());
    BITMAP *cloud = (BITMAP *)dat[0].dat;

    // Frame n is the picture drawn after n choreography steps; frame 0 is the cleared buf.
    v = flight_start();
    bool loop_told = false, frame_told = false;
    for (int n = 0;;) {
        if (o.shot && n == o.frame) {
            if (startup::save_opaque_png(o.shot, buf) != 0)
                return startup::fail("nuvolagl", ("cannot write " + std::string(o.shot)).c_str());
            break;
        }
        if (key[KEY_ESC] || startup::stop_asked()) break;
        doublebuffering();  // shows frame n
        if (!loop_told) startup::announce("nuvolagl", "frame loop running");
        loop_told = true;
        if (n == o.frame) {
            if (!frame_told) startup::announce("nuvolagl", ("showing frame " + std::to_string(n)).c_str());
            frame_told = true;
            if (n > 0) draw_flight(&v, buf, cielo, cloud);  // the same frame again
        } else {
            demo_frame(&v, buf, cielo, cloud);
            n++;
        }
    }
    allegro_exit();
    return 0;
}
END_OF_MAIN()
