// The CPU a game-like scene costs a second of play at 60 fps (bench/game_scene.h: a static sky
// picture, a HUD whose score changes once a second, five 48x48 alpha sprites moving every frame),
// drawn by the toolkit as first.c teaches (open_window, draw into the frame, show_frame(frame, 60,
// 1)) against the same scene as SDL2's users draw it (its accelerated renderer: OpenGL on Mesa,
// no vsync; static textures, SDL_RenderCopy, SDL_RenderPresent, SDL_Delay to the next 60th of a
// second) and, when built, as Allegro 5's users draw it (game_allegro5.c: al_draw_bitmap,
// al_flip_display on a 60 Hz timer). Each program runs in a process of its own on one X server
// this bench starts, all of them pinned to processors 0 and 1, taking turns over several rounds;
// each tells the user and system CPU seconds of all its threads over its measured seconds, after
// one second of warm-up. The X server's own CPU over each run is read from /proc and told apart.
// Then one frame of each (frame 150) is read back from its window and compared with the
// toolkit's, pixel by pixel, and saved as game_*.ppm in the working directory.
// Run: bench/bench_game (no X display needed: it starts Xvfb). NUVOLA_GAME_SECONDS (10) and
// NUVOLA_GAME_ROUNDS (5) shorten it; NUVOLA_GAME_OTHER=/path/to/another/build/bench/bench_game adds
// that build's toolkit as one more peer ("other").
#include <allegro.h>
#ifdef HAVE_SDL2
#include <SDL.h>
#endif

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "fx/scene.h"
#include "game_scene.h"
#include "present/error.h"
#include "present/present.h"
#include "tests/xserver.h"
#include "tests/xshot.h"

namespace {

const int SHOT_FRAME = 150;
const double WARM_UP_SECONDS = 1.0;

double monotonic_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// User and system CPU seconds of this process, all its threads.
double cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// A child's bookkeeping: counts frames, opens the measured span after the warm-up, tells the
// figures when it closes or, in the shot form, tells "shown N" at the shot frame and waits for its
// standard input to close. done() is true when the program should end.
struct play {
    double seconds;
    int shot;  // frame to show and hold, 0 for a measured run
    double started = monotonic_seconds(), opened = 0, cpu_opened = 0;
    long frames = 0, frames_opened = 0;

    play(double s, int n) : seconds(s), shot(n) {}

    // Called once a frame is shown; n is its number.
    bool done(int n)
    {
        frames++;
        double now = monotonic_seconds();
        if (shot > 0) {
            if (n < shot) return false;
            std::printf("shown %d\n", n);
            std::fflush(stdout);
            char c;
            while (read(0, &c, 1) > 0) {
            }
            return true;
        }
        if (opened == 0) {
            if (now - started < WARM_UP_SECONDS) return false;
            opened = now;
            cpu_opened = cpu_seconds();
            frames_opened = frames;
            return false;
        }
        if (now - opened < seconds) return false;
        std::printf("played %ld frames in %.3f s, CPU %.4f s\n", frames - frames_opened, now - opened,
                    cpu_seconds() - cpu_opened);
        std::fflush(stdout);
        return true;
    }
};

// The scene drawn by the toolkit, as a toolkit user draws it.
int run_toolkit(double seconds, int shot)
{
    BITMAP *frame = open_window(GAME_W, GAME_H, 0, "bench_game toolkit");
    if (!frame) {
        std::fprintf(stderr, "bench_game: %s\n", toolkit_error);
        return 1;
    }
    BITMAP *sky = create_bitmap(GAME_W, GAME_H);
    for (int y = 0; y < GAME_H; y++)
        for (int x = 0; x < GAME_W; x++) {
            int r, g, b;
            game_sky(x, y, &r, &g, &b);
            putpixel(sky, x, y, makecol(r, g, b));
        }
    BITMAP *ball[GAME_SPRITES];
    for (int i = 0; i < GAME_SPRITES; i++) {
        ball[i] = create_bitmap(GAME_SPRITE_SIDE, GAME_SPRITE_SIDE);
        for (int y = 0; y < GAME_SPRITE_SIDE; y++)
            for (int x = 0; x < GAME_SPRITE_SIDE; x++) {
                int r, g, b, a;
                game_sprite_pixel(i, x, y, &r, &g, &b, &a);
                putpixel(ball[i], x, y, makeacol32(r, g, b, a));
            }
    }
    play p(seconds, shot);
    for (int n = 0;; n++) {
        blit(sky, frame, 0, 0, 0, 0, GAME_W, GAME_H);
        rectfill(frame, GAME_BAR_X, GAME_BAR_Y, GAME_BAR_X + GAME_BAR_W - 1, GAME_BAR_Y + GAME_BAR_H - 1,
                 makecol(60, 60, 60));
        rectfill(frame, GAME_FILL_X, GAME_FILL_Y, GAME_FILL_X + GAME_FILL_W - 1, GAME_FILL_Y + GAME_FILL_H - 1,
                 makecol(80, 220, 80));
        textprintf_ex(frame, font, GAME_SCORE_X, GAME_SCORE_Y, makecol(255, 255, 255), -1, "SCORE %06d", game_score(n));
        for (int i = 0; i < GAME_SPRITES; i++) {
            int x, y;
            game_sprite_place(i, n, &x, &y);
            alpha_sprite(frame, ball[i], GAME_SPRITE_SIDE, GAME_SPRITE_SIDE, x, y, 0, 0, 0, makeacol32(255, 255, 255, 255), 0);
        }
        show_frame(frame, GAME_RATE, 1);
        if (p.done(n)) break;
    }
    close_window();
    return 0;
}

#ifdef HAVE_SDL2
// A texture made from a w x h picture given by pixel(x, y, &r, &g, &b, &a), alpha-blended.
template <typename Pixel>
SDL_Texture *texture_of(SDL_Renderer *renderer, int w, int h, Pixel pixel)
{
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    for (int y = 0; y < h; y++) {
        Uint32 *row = (Uint32 *)((Uint8 *)s->pixels + y * s->pitch);
        for (int x = 0; x < w; x++) {
            int r, g, b, a;
            pixel(x, y, &r, &g, &b, &a);
            row[x] = (Uint32)a << 24 | (Uint32)r << 16 | (Uint32)g << 8 | (Uint32)b;
        }
    }
    SDL_Texture *t = SDL_CreateTextureFromSurface(renderer, s);
    SDL_FreeSurface(s);
    if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

// The scene as an SDL2 program draws it: textures made once (the sky, the sprites, one per glyph
// of the HUD, the glyphs taken from Allegro's 8x8 font so that the text matches), each frame the
// sky, the bar, the score and the FPS counter glyph by glyph, the sprites, the present, then
// SDL_Delay to the next 60th of a second.
int run_sdl2(double seconds, int shot)
{
    if (install_allegro(SYSTEM_NONE, &errno, nullptr) != 0) return 1;  // only for its font
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bench_game: SDL2 did not start: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window = SDL_CreateWindow("bench_game SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, GAME_W,
                                          GAME_H, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "bench_game: no SDL2 renderer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Texture *sky = texture_of(renderer, GAME_W, GAME_H, [](int x, int y, int *r, int *g, int *b, int *a) {
        game_sky(x, y, r, g, b);
        *a = 255;
    });
    SDL_SetTextureBlendMode(sky, SDL_BLENDMODE_NONE);
    SDL_Texture *ball[GAME_SPRITES];
    for (int i = 0; i < GAME_SPRITES; i++)
        ball[i] = texture_of(renderer, GAME_SPRITE_SIDE, GAME_SPRITE_SIDE,
                             [i](int x, int y, int *r, int *g, int *b, int *a) { game_sprite_pixel(i, x, y, r, g, b, a); });
    SDL_Texture *glyph[128] = {};
    BITMAP *cell = create_bitmap_ex(32, 8, 8);
    for (const char *c = "0123456789SCOREFPS:"; *c; c++) {
        char text[2] = {*c, 0};
        clear_to_color(cell, 0);
        textout_ex(cell, font, text, 0, 0, 0xFFFFFF, -1);
        glyph[(int)*c] = texture_of(renderer, 8, 8, [cell](int x, int y, int *r, int *g, int *b, int *a) {
            *r = *g = *b = *a = ((int *)cell->line[y])[x] ? 255 : 0;
        });
    }
    auto text = [&](int x, int y, const char *s) {
        for (; *s; s++, x += 8)
            if (glyph[(int)*s]) {
                SDL_Rect place = {x, y, 8, 8};
                SDL_RenderCopy(renderer, glyph[(int)*s], nullptr, &place);
            }
    };
    play p(seconds, shot);
    const Uint64 ticks = SDL_GetPerformanceFrequency(), period = ticks / GAME_RATE;
    Uint64 due = SDL_GetPerformanceCounter(), counted_since = due;
    int counted = 0, fps = 0;
    for (int n = 0;; n++) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_RenderCopy(renderer, sky, nullptr, nullptr);
        SDL_Rect bar = {GAME_BAR_X, GAME_BAR_Y, GAME_BAR_W, GAME_BAR_H};
        SDL_SetRenderDrawColor(renderer, 60, 60, 60, 255);
        SDL_RenderFillRect(renderer, &bar);
        SDL_Rect fill = {GAME_FILL_X, GAME_FILL_Y, GAME_FILL_W, GAME_FILL_H};
        SDL_SetRenderDrawColor(renderer, 80, 220, 80, 255);
        SDL_RenderFillRect(renderer, &fill);
        char line[32];
        std::snprintf(line, sizeof line, "SCORE %06d", game_score(n));
        text(GAME_SCORE_X, GAME_SCORE_Y, line);
        std::snprintf(line, sizeof line, "FPS: %d", fps);
        text(GAME_FPS_X, GAME_FPS_Y, line);
        for (int i = 0; i < GAME_SPRITES; i++) {
            SDL_Rect place = {0, 0, GAME_SPRITE_SIDE, GAME_SPRITE_SIDE};
            game_sprite_place(i, n, &place.x, &place.y);
            SDL_RenderCopy(renderer, ball[i], nullptr, &place);
        }
        SDL_RenderPresent(renderer);
        if (p.done(n)) break;
        Uint64 now = SDL_GetPerformanceCounter();
        if (++counted, now - counted_since >= ticks) {
            fps = (int)(counted * ticks / (now - counted_since));
            counted = 0;
            counted_since = now;
        }
        due += period;
        if (now < due) SDL_Delay((Uint32)((due - now) * 1000 / ticks));
        else due = now;
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
#endif

// One program of the comparison: its name and how to start it.
struct peer {
    const char *name;
    std::string program;  // empty: this binary
    const char *mode;     // its first argument, if not empty
    const char *shot_file;  // where its frame is saved
};

// Starts the peer on display, pinned to processors 0 and 1, with "SECONDS SHOT" as its arguments.
child start_peer(const peer &p, const std::string &display, double seconds, int shot)
{
    std::vector<std::string> args{p.program.empty() ? "/proc/self/exe" : p.program};
    if (*p.mode) args.push_back(p.mode);
    args.push_back(std::to_string(seconds));
    args.push_back(std::to_string(shot));
    return start_child(args, display.c_str(), "", true);
}

// CPU seconds the process pid has used so far (user and system), from /proc.
double process_cpu_seconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char text[1024] = "";
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = 0;
    const char *after = std::strrchr(text, ')');  // the name may hold spaces
    unsigned long long utime = 0, stime = 0;
    if (!after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// One measured run of a peer.
struct run_figures {
    bool ok = false;
    double fps = 0, cpu = 0, server_cpu = 0;  // frames a second, CPU seconds a second (process, X server)
};

run_figures measure(const peer &p, const server &x, double seconds)
{
    run_figures f;
    double server_before = process_cpu_seconds(x.pid), t0 = monotonic_seconds();
    child c = start_peer(p, x.name, seconds, 0);
    if (!c.output) return f;
    char line[256];
    long frames = 0;
    double wall = 0, cpu = 0;
    while (std::fgets(line, sizeof line, c.output))
        if (std::sscanf(line, "played %ld frames in %lf s, CPU %lf s", &frames, &wall, &cpu) == 3) f.ok = wall > 0;
    int status = finish(c);
    double spent = monotonic_seconds() - t0;
    if (!f.ok || status != 0) {
        std::fprintf(stderr, "bench_game: %s did not report a run (status %d)\n", p.name, status);
        f.ok = false;
        return f;
    }
    f.fps = frames / wall;
    f.cpu = cpu / wall;
    f.server_cpu = (process_cpu_seconds(x.pid) - server_before) / spent;  // over the whole process, start-up included
    return f;
}

// The peer's window at SHOT_FRAME as 0xRRGGBB values, saved as file; empty when not read.
std::vector<int> shoot(const peer &p, const server &x, const char *file)
{
    std::vector<int> rgb;
    child c = start_peer(p, x.name, 0, SHOT_FRAME);
    if (!c.output) return rgb;
    char line[256];
    int n = 0;
    while (std::fgets(line, sizeof line, c.output))
        if (std::sscanf(line, "shown %d", &n) == 1) {
            rgb = xshot(x.name.c_str(), nullptr, GAME_W, GAME_H);  // the only window: Allegro 5 names its own in UTF-8 alone
            break;
        }
    finish(c);
    if (rgb.empty()) return rgb;
    if (FILE *f = std::fopen(file, "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", GAME_W, GAME_H);
        for (int v : rgb) {
            unsigned char px[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
            std::fwrite(px, 1, 3, f);
        }
        std::fclose(f);
    }
    return rgb;
}

// Tells how a peer's frame differs from the toolkit's: pixels differing at all and by more than
// 24 in a channel outside the FPS counter, where those lie, and the pixels so differing within
// each sprite's box (0 everywhere: the same picture in the same places).
void compare(const char *name, const std::vector<int> &toolkit, const std::vector<int> &other)
{
    if (toolkit.empty() || other.empty()) {
        std::printf("%-10s frame %d: not compared (a window could not be read)\n", name, SHOT_FRAME);
        return;
    }
    auto differs = [&](int x, int y, int by) {
        int a = toolkit[(size_t)y * GAME_W + x], b = other[(size_t)y * GAME_W + x];
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs((a >> shift & 255) - (b >> shift & 255)) > by) return true;
        return false;
    };
    long any = 0, far = 0, counter = 0;
    int x0 = GAME_W, y0 = GAME_H, x1 = -1, y1 = -1;
    for (int y = 0; y < GAME_H; y++)
        for (int x = 0; x < GAME_W; x++) {
            bool in_counter = x >= GAME_FPS_X && x < GAME_FPS_X + GAME_FPS_W && y >= GAME_FPS_Y && y < GAME_FPS_Y + GAME_FPS_H;
            if (in_counter) {
                counter += differs(x, y, 0);
                continue;
            }
            any += differs(x, y, 0);
            if (!differs(x, y, 24)) continue;
            far++;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    std::printf("%-10s frame %d against the toolkit's: %ld pixels differ, %ld by more than 24", name, SHOT_FRAME, any, far);
    if (far) std::printf(" (within (%d,%d)-(%d,%d))", x0, y0, x1, y1);
    std::printf("; in the sprites' boxes:");
    for (int i = 0; i < GAME_SPRITES; i++) {
        int sx, sy;
        long in_box = 0;
        game_sprite_place(i, SHOT_FRAME, &sx, &sy);
        for (int y = sy; y < sy + GAME_SPRITE_SIDE; y++)
            for (int x = sx; x < sx + GAME_SPRITE_SIDE; x++) in_box += differs(x, y, 24);
        std::printf(" %ld", in_box);
    }
    std::printf("; FPS counter %ld (the rate it shows may differ)\n", counter);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double env_number(const char *name, double otherwise)
{
    const char *v = std::getenv(name);
    return v && std::atof(v) > 0 ? std::atof(v) : otherwise;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "--toolkit")) return run_toolkit(std::atof(argv[2]), std::atoi(argv[3]));
#ifdef HAVE_SDL2
    if (argc == 4 && !std::strcmp(argv[1], "--sdl2")) return run_sdl2(std::atof(argv[2]), std::atoi(argv[3]));
#endif
    if (argc != 1) {
        std::fprintf(stderr, "bench_game: takes no arguments (NUVOLA_GAME_SECONDS, NUVOLA_GAME_ROUNDS set the run)\n");
        return 2;
    }
    const double seconds = env_number("NUVOLA_GAME_SECONDS", 10);
    const int rounds = (int)env_number("NUVOLA_GAME_ROUNDS", 5);
    std::vector<peer> peers = {{"toolkit", "", "--toolkit", "game_toolkit.ppm"}};
#ifdef HAVE_SDL2
    peers.push_back({"SDL2", "", "--sdl2", "game_sdl2.ppm"});
#endif
    if (*GAME_ALLEGRO5_PATH) peers.push_back({"Allegro 5", GAME_ALLEGRO5_PATH, "", "game_allegro5.ppm"});
    // Another build's toolkit (its bench_game), to set two versions of the toolkit side by side.
    if (const char *other = std::getenv("NUVOLA_GAME_OTHER")) peers.push_back({"other", other, "--toolkit", "game_other.ppm"});

    server x(nullptr, "1024x768x24");
    if (x.name.empty()) {
        std::fprintf(stderr, "bench_game: Xvfb did not start\n");
        return 1;
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(x.pid, sizeof two, &two);

    std::printf("game scene, %dx%d at %d fps, %g s measured after %g s of warm-up, %d rounds, processors 0 and 1\n",
                GAME_W, GAME_H, GAME_RATE, seconds, WARM_UP_SECONDS, rounds);
    std::vector<std::vector<run_figures>> runs(peers.size());
    for (int r = 0; r < rounds; r++)
        for (size_t k = 0; k < peers.size(); k++) {
            run_figures f = measure(peers[k], x, seconds);
            if (!f.ok) return 1;
            runs[k].push_back(f);
            std::printf("  round %d %-10s %6.2f fps, CPU %.3f s a second, X server %.3f\n", r + 1, peers[k].name, f.fps,
                        f.cpu, f.server_cpu);
            std::fflush(stdout);
        }
    std::printf("\n%-10s %8s %18s %12s %14s\n", "median of", "fps", "CPU s a second", "X server", "vs toolkit");
    double toolkit_cpu = 0;
    for (size_t k = 0; k < peers.size(); k++) {
        std::vector<double> fps, cpu, server_cpu;
        for (const run_figures &f : runs[k]) {
            fps.push_back(f.fps);
            cpu.push_back(f.cpu);
            server_cpu.push_back(f.server_cpu);
        }
        if (k == 0) toolkit_cpu = median(cpu);
        std::printf("%-10s %8.2f %18.3f %12.3f %13.2fx\n", peers[k].name, median(fps), median(cpu), median(server_cpu),
                    toolkit_cpu / median(cpu));
    }
    std::printf("(vs toolkit: the toolkit's CPU a second over the peer's)\n\n");

    std::vector<int> toolkit_frame = shoot(peers[0], x, peers[0].shot_file);
    if (toolkit_frame.empty()) std::printf("toolkit frame %d: its window could not be read\n", SHOT_FRAME);
    for (size_t k = 1; k < peers.size(); k++) compare(peers[k].name, toolkit_frame, shoot(peers[k], x, peers[k].shot_file));
    return 0;
}
END_OF_MAIN()
