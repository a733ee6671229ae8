// The demo's frame, straightforward forms (tests/reference) against the toolkit's, side by side
// in one run: frames per second over whole choreography cycles, the median cost of sprite and
// doublebuffering per call, the share of each step of a frame, and the peak memory of one cycle;
// then doublebuffering against the floor of presentation (clear, 1:1 pixel transfer, swap) and
// the demo frame against the same scene drawn as SDL2's renderer draws it, both in the demo's
// window, and, when they are there, against SDL2's own OpenGL and software renderers and Allegro 5
// (demo_allegro5.c) drawing it, the cloud placed, sized and turned as sprite does it.
// Opens the OpenGL display: run it under a (virtual) X display from the build directory, where
// nuvola.dat and cielo.bmp are:  cd build && xvfb-run -a bench/bench_demo
// bench_demo --compare (from the build directory, no display needed) reads back each peer's
// window at three steps of the choreography and tells where the cloud lies against the toolkit's.
#include <allegro.h>
#include <alleggl.h>
#ifdef HAVE_SDL2
#include <SDL.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/choreo.h"
#include "fx/scene.h"
#include "present/present.h"
#include "present/present_internal.h"
#include "tests/reference/reference.h"
#include "child_process.h"
#include "process_status.h"
#include "tests/xserver.h"
#include "tests/xshot.h"

namespace {

const int CYCLE = 1457;  // frames in one choreography cycle

DATAFILE *dat = nullptr;
BITMAP *sky = nullptr;
BITMAP *cloud = nullptr;

// Where the toolkit's sprite puts the cloud of state v (fx/scene.h): the stretched picture's
// top-left at angle 0 and its size, and the pivot it turns about, within the stretched picture.
struct cloud_place {
    int x, y, w, h, cx, cy;
};
cloud_place place_of(const flight &v)
{
    return {v.x - v.z1 / 2, v.y - v.z2 / 2, CLOUD_W + v.z1, CLOUD_H + v.z2, CLOUD_W / 2, CLOUD_H / 2};
}

// The two forms of the frame's routines.
struct form {
    const char *name;
    void (*sprite)(BITMAP *, BITMAP *, int, int, int, int, int, int, int);
    void (*renderGL)(int, int, float, float, float, float, float, float, BITMAP *);
    void (*doublebuffering)(void);
};
const form REFERENCE = {"reference", ref::sprite, ref::renderGL, ref::doublebuffering};
const form TOOLKIT = {"toolkit", sprite, renderGL, doublebuffering};

double now_us()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One demo frame, as the demo's loop runs it: present, step, background, sprite.
void present_then_draw(const form &f, flight *v)
{
    f.doublebuffering();
    demo_frame(v, buf, sky, cloud, f.sprite);
}

// Frames per second of one whole cycle.
double cycle_fps(const form &f)
{
    flight v = flight_start();
    double t0 = now_us();
    for (int i = 0; i < CYCLE; i++) present_then_draw(f, &v);
    return CYCLE / ((now_us() - t0) / 1e6);
}

// Median microseconds of one sprite call, stepping through the choreography.
double sprite_us(const form &f, int w, int h, int calls)
{
    std::vector<double> t;
    flight v = flight_start();
    for (int i = 0; i < calls; i++) {
        choreography_step(&v);
        double t0 = now_us();
        f.sprite(buf, cloud, w, h, v.x, v.y, v.r, v.z1 * w / 330, v.z2 * h / 105);
        t.push_back(now_us() - t0);
    }
    clear_bitmap(buf);
    return median(t);
}

// Microseconds per doublebuffering call over a run of calls on the sky, as a frame loop makes
// them: each call's OpenGL work may overlap the next call's, and all of it is done by the end.
double doublebuffering_us(const form &f, int calls)
{
    glFinish();
    double spent = 0;
    for (int i = 0; i < calls; i++) {
        blit(sky, buf, 0, 0, 0, 0, 640, 480);  // not counted: the frame's own drawing
        double t0 = now_us();
        f.doublebuffering();
        if (i == calls - 1) glFinish();
        spent += now_us() - t0;
    }
    return spent / calls;
}

// The steps of a demo frame, each timed to the end of its OpenGL work.
const char *STEPS[] = {"copy buf to gl", "renderGL (texture, quad, swap)", "OpenGL clear", "clear buf",
                       "choreography step", "background copy", "sprite"};
const int NSTEPS = 7;

void breakdown(const form &f, int frames, double out[NSTEPS])
{
    std::vector<double> t[NSTEPS];
    flight v = flight_start();
    for (int i = 0; i < frames; i++) {
        double t0 = now_us(), t1;
        auto mark = [&](int k) { t1 = now_us(); t[k].push_back(t1 - t0); t0 = t1; };
        blit(buf, gl, 0, 0, 0, 0, 640, 480);
        mark(0);
        f.renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
        glFinish();
        mark(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        mark(2);
        clear_bitmap(buf);
        mark(3);
        choreography_step(&v);
        mark(4);
        blit(sky, buf, 0, 0, 0, 0, 640, 480);
        mark(5);
        f.sprite(buf, cloud, 330, 105, v.x, v.y, v.r, v.z1, v.z2);
        mark(6);
    }
    for (int k = 0; k < NSTEPS; k++) out[k] = median(t[k]);
}

// The two yardsticks, drawn in the demo's own window. The floor: clear, one 1:1 pixel
// transfer of a 640x480 frame, swap. The SDL2 way: the scene as SDL2's OpenGL renderer draws
// it, a colour clear (no depth buffer), the sky a static texture on a full-window quad, the cloud
// a rotated alpha-blended quad (its mask colour made transparent) where sprite puts it, nearest
// filtering throughout, then the swap. Its pixels differ from the demo's a little.
GLuint sky_texture = 0, cloud_texture = 0;

void make_yardstick_textures()
{
    std::vector<uint32_t> rgba(640 * 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            int c = getpixel(sky, x, y);
            rgba[y * 640 + x] = (uint32_t)getr(c) | getg(c) << 8 | getb(c) << 16 | 0xFF000000u;
        }
    glGenTextures(1, &sky_texture);
    glBindTexture(GL_TEXTURE_2D, sky_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 640, 480, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    int w = cloud->w, h = cloud->h;
    std::vector<uint32_t> texels((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int c = getpixel(cloud, x, y);
            texels[(size_t)y * w + x] = c == bitmap_mask_color(cloud)
                                            ? 0
                                            : ((uint32_t)getr(c) | getg(c) << 8 | getb(c) << 16 | 0xFF000000u);
        }
    glGenTextures(1, &cloud_texture);
    glBindTexture(GL_TEXTURE_2D, cloud_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// One frame of the SDL2 way, the cloud placed, sized and turned as the choreography has it.
void sdl2_way_frame(const flight &v)
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 640, 480, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, sky_texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(0, 0);
    glTexCoord2f(1, 0); glVertex2f(640, 0);
    glTexCoord2f(1, 1); glVertex2f(640, 480);
    glTexCoord2f(0, 1); glVertex2f(0, 480);
    glEnd();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, cloud_texture);
    cloud_place p = place_of(v);
    float left = (float)-p.cx, top = (float)-p.cy, right = (float)(p.w - p.cx), bottom = (float)(p.h - p.cy);
    glTranslatef((float)(p.x + p.cx), (float)(p.y + p.cy), 0);
    glRotatef(v.r * 360.0f / 256.0f, 0, 0, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(left, top);
    glTexCoord2f(1, 0); glVertex2f(right, top);
    glTexCoord2f(1, 1); glVertex2f(right, bottom);
    glTexCoord2f(0, 1); glVertex2f(left, bottom);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
    allegro_gl_flip();
}

// Frames per second of the SDL2 way over one whole cycle.
double sdl2_way_cycle_fps()
{
    flight v = flight_start();
    double t0 = now_us();
    for (int i = 0; i < CYCLE; i++) {
        choreography_step(&v);
        sdl2_way_frame(v);
    }
    glFinish();
    return CYCLE / ((now_us() - t0) / 1e6);
}

// Microseconds per floor frame over a run of frames, measured as doublebuffering_us measures.
double floor_us(int frames)
{
    GLenum format = _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA;
    glFinish();
    double t0 = now_us();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int i = 0; i < frames; i++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glWindowPos2i(0, 0);
        glDrawPixels(640, 480, format, GL_UNSIGNED_BYTE, sky->dat);
        allegro_gl_flip();
    }
    glPopAttrib();
    glFinish();
    return (now_us() - t0) / frames;
}

// Starts Allegro, the OpenGL display and the assets as the demo does; 0 when all is there.
int start()
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        std::fprintf(stderr, "bench_demo: cannot start Allegro (is DISPLAY set?)\n");
        return 1;
    }
    install_keyboard();
    set_color_depth(32);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    clear_bitmap(buf);
    clear_bitmap(gl);
    gfxGL(640, 480, 1, 32);
    if (!gfx_driver) {
        std::fprintf(stderr, "bench_demo: no OpenGL mode: %s\n", allegro_error);
        return 1;
    }
    dat = load_datafile("nuvola.dat");
    sky = load_bitmap("cielo.bmp", nullptr);
    if (!dat || dat[0].type != DAT_BITMAP || !sky) {
        std::fprintf(stderr, "bench_demo: run it where nuvola.dat and cielo.bmp are (the build directory)\n");
        return 1;
    }
    cloud = (BITMAP *)dat[0].dat;
    return 0;
}

// Peak resident memory in kB of a process that starts like the demo and runs one cycle with f.
long cycle_peak_kb(const form &f)
{
    int fd[2];
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        long kb = -1;
        if (start() == 0) {
            flight v = flight_start();
            for (int i = 0; i < CYCLE; i++) present_then_draw(f, &v);
            kb = status_kb("VmHWM:");
        }
        if (write(fd[1], &kb, sizeof kb) != (ssize_t)sizeof kb) _exit(1);
        _exit(0);
    }
    close(fd[1]);
    long kb = -1;
    if (read(fd[0], &kb, sizeof kb) != (ssize_t)sizeof kb) kb = -1;
    close(fd[0]);
    waitpid(pid, nullptr, 0);
    return kb;
}

// The number the child prints, -1 when none.
double number_from(const std::vector<std::string> &args, const std::string &input = "")
{
    child c = start_child(args, nullptr, input);
    double v = -1;
    if (!c.output || std::fscanf(c.output, "%lf", &v) != 1) v = -1;
    finish(c);
    return v;
}

// The child's window, 640x480 as 0xRRGGBB, read once it prints "shown"; empty when it never does.
// display must show that window alone.
std::vector<int> window_of(const std::vector<std::string> &args, const char *display, const std::string &input = "")
{
    child c = start_child(args, display, input);
    std::vector<int> rgb;
    char line[256];
    while (c.output && std::fgets(line, sizeof line, c.output))
        if (!std::strncmp(line, "shown", 5)) {
            rgb = xshot(display, nullptr, 640, 480);
            break;
        }
    finish(c);
    return rgb;
}

// The cloud's places for the Allegro 5 program: frames frames from the start (the last shown
// and held when shot is 1), as demo_allegro5.c reads them.
std::string places_for_allegro5(int frames, int shot)
{
    std::string text = std::to_string(frames) + " " + std::to_string(shot) + "\n";
    flight v = flight_start();
    for (int i = 0; i < frames; i++) {
        choreography_step(&v);
        cloud_place p = place_of(v);
        char line[96];
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d\n", p.x, p.y, p.w, p.h, p.cx, p.cy, v.r);
        text += line;
    }
    return text;
}

// The cloud saved as a BMP for the Allegro 5 program, in a folder of its own; "" when not saved.
std::string cloud_bmp()
{
    static std::string path;
    if (!path.empty()) return path;
    char folder[] = "/tmp/bench_demo_XXXXXX";
    if (!mkdtemp(folder) || !cloud) return "";
    std::string file = std::string(folder) + "/cloud.bmp";
    if (save_bmp(file.c_str(), cloud, nullptr) != 0) return "";
    return path = file;
}

// Frames per second of the Allegro 5 program drawing the scene over one cycle after 60 warm-up
// frames; -1 when it was not built or did not run.
double allegro5_fps()
{
    if (!*DEMO_ALLEGRO5_PATH || cloud_bmp().empty()) return -1;
    return number_from({DEMO_ALLEGRO5_PATH, "cielo.bmp", cloud_bmp()}, places_for_allegro5(60 + CYCLE, 0));
}

#ifdef HAVE_SDL2
// The scene as an SDL2 program draws it with the renderer named (driver "opengl" or "software"),
// in a 640x480 window of its own: the sky and the cloud made textures once, the cloud's mask
// colour as its colour key; each frame one clear, the sky copied whole, the cloud copied into the
// rectangle sprite stretches it to and turned about sprite's pivot, the present. Frames per second
// over one whole cycle after 60 warm-up frames, printed; or, with shot above 0, the frame of
// choreography step shot shown and held, "shown" printed, until its standard input closes. Run in
// a process of its own, whose Allegro only loads the assets. 1 when something is missing.
int sdl2_child(const char *driver, int shot)
{
    if (install_allegro(SYSTEM_NONE, &errno, nullptr) != 0) return 1;
    set_color_depth(32);
    DATAFILE *assets = load_datafile("nuvola.dat");
    BITMAP *sky_picture = load_bitmap("cielo.bmp", nullptr);
    if (!assets || assets[0].type != DAT_BITMAP || !sky_picture) return 1;
    BITMAP *cloud_picture = (BITMAP *)assets[0].dat;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    int index = -1;
    for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && !std::strcmp(info.name, driver)) index = i;
    }
    SDL_Window *window = SDL_CreateWindow("bench_demo SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640,
                                          480, 0);
    SDL_Renderer *renderer = index < 0 || !window ? nullptr : SDL_CreateRenderer(window, index, 0);
    if (!renderer) return 1;
    auto surface_of = [](BITMAP *picture) {
        SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, picture->w, picture->h, 32, SDL_PIXELFORMAT_ARGB8888);
        for (int y = 0; y < picture->h; y++) {
            Uint32 *row = (Uint32 *)((Uint8 *)surface->pixels + y * surface->pitch);
            for (int x = 0; x < picture->w; x++) {
                int c = getpixel(picture, x, y);
                row[x] = 0xFF000000u | (Uint32)getr(c) << 16 | (Uint32)getg(c) << 8 | (Uint32)getb(c);
            }
        }
        return surface;
    };
    SDL_Surface *sky_surface = surface_of(sky_picture), *cloud_surface = surface_of(cloud_picture);
    int mask = bitmap_mask_color(cloud_picture);
    SDL_SetColorKey(cloud_surface, SDL_TRUE, SDL_MapRGB(cloud_surface->format, getr(mask), getg(mask), getb(mask)));
    SDL_Texture *sky_texture_sdl = SDL_CreateTextureFromSurface(renderer, sky_surface);
    SDL_Texture *cloud_texture_sdl = SDL_CreateTextureFromSurface(renderer, cloud_surface);
    if (!sky_texture_sdl || !cloud_texture_sdl) return 1;
    auto frame = [&](const flight &v) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, sky_texture_sdl, nullptr, nullptr);
        cloud_place p = place_of(v);
        SDL_Rect place = {p.x, p.y, p.w, p.h};
        SDL_Point pivot = {p.cx, p.cy};
        SDL_RenderCopyEx(renderer, cloud_texture_sdl, nullptr, &place, v.r * 360.0 / 256.0, &pivot, SDL_FLIP_NONE);
        SDL_RenderPresent(renderer);
    };
    if (shot > 0) {
        flight v = flight_start();
        for (int i = 0; i < shot; i++) choreography_step(&v);
        frame(v);
        frame(v);
        std::printf("shown\n");
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0) {
        }
        return 0;
    }
    flight warm = flight_start();
    for (int i = 0; i < 60; i++) {
        choreography_step(&warm);
        frame(warm);
    }
    flight v = flight_start();
    double t0 = now_us();
    for (int i = 0; i < CYCLE; i++) {
        choreography_step(&v);
        frame(v);
    }
    std::printf("%f\n", CYCLE / ((now_us() - t0) / 1e6));
    return 0;
}
#endif

// Frames per second of SDL2's renderer named drawing the scene over one cycle, this program
// started afresh as "bench_demo --sdl2 DRIVER"; -1 when SDL2 was not there at build time or the
// renderer could not start.
double sdl2_renderer_fps(const char *driver)
{
#ifdef HAVE_SDL2
    return number_from({"/proc/self/exe", "--sdl2", driver});
#else
    (void)driver;
    return -1;
#endif
}

// The toolkit's demo frame of choreography step shot, shown in its window and held (it prints
// "shown") until standard input closes.
int toolkit_shot_child(int shot)
{
    if (start() != 0) return 1;
    flight v = flight_start();
    for (int i = 0; i < shot; i++) choreography_step(&v);
    for (int i = 0; i < 2; i++) {
        draw_flight(&v, buf, sky, cloud);
        doublebuffering();
    }
    std::printf("shown\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

// The frames compared: the cloud grown without turning, shrunk and turned a little, and turned
// more than half a turn while shrinking.
const int SHOT_STEPS[] = {400, 900, 1200};

// Where the cloud lies in a 640x480 picture (0xRRGGBB): the pixels that differ from the sky by
// more than 24 in a channel, their count and bounding box.
struct cloud_cover {
    std::vector<bool> at;
    long pixels = 0;
    int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
};
cloud_cover cover_of(const std::vector<int> &rgb)
{
    cloud_cover c;
    c.at.assign(rgb.size(), false);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            int s = getpixel(sky, x, y), p = rgb[(size_t)y * 640 + x];
            int far = std::max({std::abs(getr(s) - (p >> 16 & 255)), std::abs(getg(s) - (p >> 8 & 255)),
                                std::abs(getb(s) - (p & 255))});
            if (far <= 24) continue;
            c.at[(size_t)y * 640 + x] = true;
            c.pixels++;
            c.x0 = std::min(c.x0, x), c.y0 = std::min(c.y0, y), c.x1 = std::max(c.x1, x), c.y1 = std::max(c.y1, y);
        }
    return c;
}

// bench_demo --compare: each peer's frame at the steps above, read back from its window on an X
// server of this mode's own, against the toolkit's frame drawn into a memory bitmap: where the
// cloud lies in each, how much of it is shared, how many pixels differ. Run from the build
// directory (the assets); no X display needed.
int compare_frames()
{
    if (install_allegro(SYSTEM_NONE, &errno, nullptr) != 0) return 1;
    set_color_depth(32);
    dat = load_datafile("nuvola.dat");
    sky = load_bitmap("cielo.bmp", nullptr);
    if (!dat || dat[0].type != DAT_BITMAP || !sky) {
        std::fprintf(stderr, "bench_demo: run it where nuvola.dat and cielo.bmp are (the build directory)\n");
        return 1;
    }
    cloud = (BITMAP *)dat[0].dat;
    server x(nullptr, "640x480x24");
    if (x.name.empty()) {
        std::fprintf(stderr, "bench_demo: Xvfb did not start\n");
        return 1;
    }
    BITMAP *frame = create_bitmap(640, 480);
    std::printf("The cloud in each peer's window against the toolkit's frame (a memory bitmap), cloud: pixels\n"
                "more than 24 off the sky in a channel; shared: of the toolkit's cloud pixels, those the peer's covers\n");
    for (int step : SHOT_STEPS) {
        flight v = flight_start();
        for (int i = 0; i < step; i++) choreography_step(&v);
        draw_flight(&v, frame, sky, cloud);
        std::vector<int> drawn((size_t)640 * 480);
        for (int py = 0; py < 480; py++)
            for (int px = 0; px < 640; px++) {
                int c = getpixel(frame, px, py);
                drawn[(size_t)py * 640 + px] = getr(c) << 16 | getg(c) << 8 | getb(c);
            }
        cloud_cover mine = cover_of(drawn);
        cloud_place p = place_of(v);
        std::printf("\nstep %d: cloud %dx%d from (%d, %d), turned %d/256; toolkit frame: cloud %ld px in (%d,%d)-(%d,%d)\n",
                    step, p.w, p.h, p.x, p.y, v.r, mine.pixels, mine.x0, mine.y0, mine.x1, mine.y1);
        std::string shot = std::to_string(step);
        struct {
            const char *name;
            std::vector<int> rgb;
        } peers[] = {
            {"toolkit window", window_of({"/proc/self/exe", "--shoot-toolkit", shot}, x.name.c_str())},
#ifdef HAVE_SDL2
            {"SDL2 OpenGL", window_of({"/proc/self/exe", "--sdl2", "opengl", shot}, x.name.c_str())},
            {"SDL2 software", window_of({"/proc/self/exe", "--sdl2", "software", shot}, x.name.c_str())},
#endif
            {"Allegro 5", *DEMO_ALLEGRO5_PATH && !cloud_bmp().empty()
                              ? window_of({DEMO_ALLEGRO5_PATH, "cielo.bmp", cloud_bmp()}, x.name.c_str(),
                                          places_for_allegro5(step, 1))
                              : std::vector<int>()},
        };
        for (auto &peer : peers) {
            if (peer.rgb.empty()) {
                std::printf("  %-15s not shown (not built, or its window could not be read)\n", peer.name);
                continue;
            }
            cloud_cover theirs = cover_of(peer.rgb);
            long shared = 0, differ = 0;
            for (size_t i = 0; i < drawn.size(); i++) {
                shared += mine.at[i] && theirs.at[i];
                int a = drawn[i], b = peer.rgb[i];
                differ += std::max({std::abs((a >> 16 & 255) - (b >> 16 & 255)), std::abs((a >> 8 & 255) - (b >> 8 & 255)),
                                    std::abs((a & 255) - (b & 255))}) > 24;
            }
            std::printf("  %-15s cloud %6ld px in (%d,%d)-(%d,%d), shared %5.1f %%; %6ld pixels differ by more than 24\n",
                        peer.name, theirs.pixels, theirs.x0, theirs.y0, theirs.x1, theirs.y1,
                        mine.pixels ? 100.0 * shared / mine.pixels : 0.0, differ);
        }
    }
    return 0;
}

void report(const char *what, const char *unit, double reference, double toolkit, double ratio, const char *target)
{
    std::printf("%-44s reference %8.1f %s, toolkit %8.1f %s, ratio %5.2fx (target %s)\n", what, reference, unit, toolkit,
                unit, ratio, target);
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef HAVE_SDL2
    if ((argc == 3 || argc == 4) && !std::strcmp(argv[1], "--sdl2")) return sdl2_child(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
#endif
    if (argc == 3 && !std::strcmp(argv[1], "--shoot-toolkit")) return toolkit_shot_child(std::atoi(argv[2]));
    if (argc == 2 && !std::strcmp(argv[1], "--compare")) return compare_frames();
    // Memory first, each form in a process of its own started from nothing.
    long mem_reference = cycle_peak_kb(REFERENCE);
    long mem_toolkit = cycle_peak_kb(TOOLKIT);
    if (start() != 0) return 1;

    // Both forms warm (first-call bitmaps and textures made), then measured turn about.
    flight v = flight_start();
    for (int i = 0; i < 30; i++) {
        present_then_draw(REFERENCE, &v);
        present_then_draw(TOOLKIT, &v);
    }
    make_yardstick_textures();
    // SDL2's renderers on the same scene, each in a process of its own, take their turn too.
    std::vector<double> fps[2], sdl2_way_fps, sdl2_opengl_runs, sdl2_software_runs, allegro5_runs;
    for (int r = 0; r < 3; r++) {
        fps[0].push_back(cycle_fps(REFERENCE));
        fps[1].push_back(cycle_fps(TOOLKIT));
        sdl2_way_fps.push_back(sdl2_way_cycle_fps());
        sdl2_opengl_runs.push_back(sdl2_renderer_fps("opengl"));
        sdl2_software_runs.push_back(sdl2_renderer_fps("software"));
        allegro5_runs.push_back(allegro5_fps());
    }
    std::vector<double> sprite_calls[2], sprite_small[2], db[2], floor_frames;
    for (int r = 0; r < 5; r++) {
        sprite_calls[0].push_back(sprite_us(REFERENCE, 330, 105, 200));
        sprite_calls[1].push_back(sprite_us(TOOLKIT, 330, 105, 200));
        sprite_small[0].push_back(sprite_us(REFERENCE, 33, 10, 200));
        sprite_small[1].push_back(sprite_us(TOOLKIT, 33, 10, 200));
        db[0].push_back(doublebuffering_us(REFERENCE, 60));
        db[1].push_back(doublebuffering_us(TOOLKIT, 60));
        floor_frames.push_back(floor_us(60));
    }
    double steps[2][NSTEPS];
    breakdown(REFERENCE, 300, steps[0]);
    breakdown(TOOLKIT, 300, steps[1]);

    std::printf("\nFrame-time breakdown (median per step, each step timed to the end of its OpenGL work)\n");
    std::printf("%-32s %12s %7s %12s %7s\n", "step", "reference", "share", "toolkit", "share");
    double total[2] = {0, 0};
    for (int k = 0; k < NSTEPS; k++) {
        total[0] += steps[0][k];
        total[1] += steps[1][k];
    }
    for (int k = 0; k < NSTEPS; k++)
        std::printf("%-32s %9.0f us %6.1f%% %9.0f us %6.1f%%\n", STEPS[k], steps[0][k], 100 * steps[0][k] / total[0],
                    steps[1][k], 100 * steps[1][k] / total[1]);
    std::printf("%-32s %9.0f us %7s %9.0f us\n\n", "whole frame", total[0], "", total[1]);

    double f0 = median(fps[0]), f1 = median(fps[1]);
    report("demo cycle, frames per second (1457 frames)", "fps", f0, f1, f1 / f0, "2x");
    double s0 = median(sprite_calls[0]), s1 = median(sprite_calls[1]);
    report("sprite per call, demo sizes and angles", "us", s0, s1, s0 / s1, "5x");
    double m0 = median(sprite_small[0]), m1 = median(sprite_small[1]);
    report("sprite per call, a 33x10 sprite", "us", m0, m1, m0 / m1, "cost follows the sprite");
    double d0 = median(db[0]), d1 = median(db[1]);
    report("doublebuffering per call", "us", d0, d1, d0 / d1, "2x");
    std::printf("%-44s reference %8.1f MB,  toolkit %8.1f MB (target: no more)\n", "demo peak memory over one cycle",
                mem_reference / 1024.0, mem_toolkit / 1024.0);


    // Against the yardsticks drawn in this window in this run.
    double floor = median(floor_frames), sdl2_way = 1e6 / median(sdl2_way_fps), frame = 1e6 / f1;
    std::printf("\n%-44s %8.1f us\n", "floor (clear, 1:1 pixel transfer, swap)", floor);
    std::printf("%-44s %8.1f us (%.1f fps), ratio to the floor %5.2fx\n", "SDL2-way frame (sky quad, cloud quad, swap)",
                sdl2_way, median(sdl2_way_fps), sdl2_way / floor);
    std::printf("%-44s %8.1f us, ratio to the floor %5.2fx (target 1.3x at most)\n", "doublebuffering per call", d1,
                d1 / floor);
    std::printf("%-44s %8.1f us, ratio to the SDL2 way %5.2fx (target 0.9x at most)\n", "demo frame (1457-frame cycle)",
                frame, frame / sdl2_way);
    // Every frame of the demo shows all of its pixels, so it costs at least the floor.
    std::printf("%-44s %5.2fx the SDL2 way\n", "a frame costing just the floor would be", floor / sdl2_way);
    const char *renderer_names[3] = {"SDL2 OpenGL renderer frame", "SDL2 software renderer frame", "Allegro 5 frame"};
    double renderer_fps[3] = {median(sdl2_opengl_runs), median(sdl2_software_runs), median(allegro5_runs)};
    for (int k = 0; k < 3; k++) {
        if (renderer_fps[k] > 0)
            std::printf("%-44s %8.1f us (%.1f fps), the demo frame %5.2fx it\n", renderer_names[k], 1e6 / renderer_fps[k],
                        renderer_fps[k], frame * renderer_fps[k] / 1e6);
        else
            std::printf("%-44s not measured (not there at build time, or it did not start)\n", renderer_names[k]);
    }
    presentation::view_choice c = presentation::choice_for_view(0.0f, 0.0f, -0.01f);
    std::printf("demo view: blend weight %d/256, window image by transfer %s; least renderGL over its first frames, quad %.0f us, transfer %.0f us: %s\n",
                c.weight, c.transfer_identical ? "identical" : "not proven", c.quad_us, c.transfer_us,
                c.transfer ? "transfer" : "quad");

    bool met = f1 / f0 >= 2 && s0 / s1 >= 5 && d0 / d1 >= 2 && mem_toolkit <= mem_reference && d1 / floor <= 1.3 &&
               frame / sdl2_way <= 0.9;
    std::printf("%s\n", met ? "all demo targets met" : "a demo target is NOT met");
    return 0;
}
END_OF_MAIN()
