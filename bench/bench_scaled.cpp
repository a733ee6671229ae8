// A 320x240 frame shown in 1280x960 and 1920x1080 windows: show_frame by each scaling against
// SDL2's logical-size renderer (SDL_RenderSetLogicalSize, SDL_RenderSetIntegerScale, a streaming
// texture updated each frame with SDL_UpdateTexture, the way its users do it), on the same frame:
// a static background with eight 16x16 sprites moving over it (and, for show_frame, the same with
// the background scrolling, so that every pixel changes every frame: SDL2's cost is that anyway). The game's own drawing into the
// frame is the same code in both and is counted in both. The cases take turns, five rounds of 300
// frames each after 30 to settle, and each figure is the median of the rounds' microseconds a
// frame (wall clock: llvmpipe and the X server work in threads and processes of their own). The
// SDL2 cases run in a process of their own ("bench_scaled --sdl2 W H INTEGER"), as an SDL2 game
// would. An argument runs only the cases whose name holds it. Run it pinned, on a display of at least 1920x1080:
//   cd build && taskset -c 0,1 xvfb-run -a -s "-screen 0 2048x1200x24" bench/bench_scaled
#include <allegro.h>

#include "base/error.h"
#include "window/window.h"

#ifdef HAVE_SDL2
#include <SDL.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int FRAME_W = 320, FRAME_H = 240, SPRITES = 8, SIDE = 16;
const int SETTLE_FRAMES = 30, FRAMES = 300, ROUNDS = 5;

double now_us(void)
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// The game's frame n: the background copied in (scrolled by n pixels when scrolling: every pixel
// changes), then the sprites at their places of frame n, each bouncing inside the frame. rows[y]
// points at row y of a 320x240 32-bit frame.
void draw_game_frame(uint32_t *const *rows, const std::vector<uint32_t> &background, int n, bool scrolling = false)
{
    const int shift = scrolling ? n % FRAME_W : 0;
    for (int y = 0; y < FRAME_H; y++) {
        const uint32_t *from = background.data() + (size_t)y * FRAME_W;
        std::memcpy(rows[y], from + shift, (size_t)(FRAME_W - shift) * 4);
        std::memcpy(rows[y] + FRAME_W - shift, from, (size_t)shift * 4);
    }
    for (int s = 0; s < SPRITES; s++) {
        auto bounce = [](int p, int span) { p %= 2 * span; return p < span ? p : 2 * span - p; };
        int x = bounce(s * 37 + n * (1 + s % 3), FRAME_W - SIDE), y = bounce(s * 23 + n * (2 - s % 2), FRAME_H - SIDE);
        uint32_t colour = 0xFF000000u | (uint32_t)(0x302010 * (s + 1));
        for (int j = 0; j < SIDE; j++)
            for (int i = 0; i < SIDE; i++)
                if ((i - 8) * (i - 8) + (j - 8) * (j - 8) < 64) rows[y + j][x + i] = colour;
    }
}

std::vector<uint32_t> make_background(void)
{
    std::vector<uint32_t> b((size_t)FRAME_W * FRAME_H);
    for (int y = 0; y < FRAME_H; y++)
        for (int x = 0; x < FRAME_W; x++)
            b[(size_t)y * FRAME_W + x] = 0xFF000000u | (uint32_t)((((x / 20 + y / 20) & 1) ? 0x406080 : 0x203040) + y);
    return b;
}

// show_frame at one window size and scaling: microseconds a frame over one round.
double toolkit_round(int window_w, int window_h, int scaling, bool scrolling)
{
    BITMAP *frame = open_window_scaled(FRAME_W, FRAME_H, window_w, window_h, 0, "bench_scaled", scaling);
    if (!frame) {
        std::fprintf(stderr, "bench_scaled: %s\n", toolkit_error);
        return -1;
    }
    const std::vector<uint32_t> background = make_background();
    std::vector<uint32_t *> rows(FRAME_H);
    for (int y = 0; y < FRAME_H; y++) rows[y] = (uint32_t *)frame->line[y];
    for (int n = 0; n < SETTLE_FRAMES; n++) {
        draw_game_frame(rows.data(), background, n, scrolling);
        show_frame(frame, 0, 0);
    }
    double started = now_us();
    for (int n = 0; n < FRAMES; n++) {
        draw_game_frame(rows.data(), background, SETTLE_FRAMES + n, scrolling);
        show_frame(frame, 0, 0);
    }
    double spent = (now_us() - started) / FRAMES;
    close_window();
    return spent;
}

#ifdef HAVE_SDL2
// SDL2's logical-size renderer (OpenGL), one round: prints its microseconds a frame; status 0.
int sdl2_round(int window_w, int window_h, bool integer)
{
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, integer ? "nearest" : "linear");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window *window = SDL_CreateWindow("bench_scaled SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          window_w, window_h, SDL_WINDOW_SHOWN);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    if (!renderer) return 1;
    SDL_RenderSetLogicalSize(renderer, FRAME_W, FRAME_H);
    SDL_RenderSetIntegerScale(renderer, integer ? SDL_TRUE : SDL_FALSE);
    SDL_Texture *texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, FRAME_W, FRAME_H);
    const std::vector<uint32_t> background = make_background();
    std::vector<uint32_t> pixels((size_t)FRAME_W * FRAME_H);
    std::vector<uint32_t *> rows(FRAME_H);
    for (int y = 0; y < FRAME_H; y++) rows[y] = pixels.data() + (size_t)y * FRAME_W;
    double started = 0;
    for (int n = 0; n < SETTLE_FRAMES + FRAMES; n++) {
        if (n == SETTLE_FRAMES) started = now_us();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        draw_game_frame(rows.data(), background, n);
        SDL_UpdateTexture(texture, nullptr, pixels.data(), FRAME_W * 4);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    std::printf("%.1f\n", (now_us() - started) / FRAMES);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
#endif

// One SDL2 round in a process of its own: its microseconds a frame, -1 when it did not run.
double sdl2_child(const char *self, int window_w, int window_h, bool integer)
{
#ifndef HAVE_SDL2
    (void)self, (void)window_w, (void)window_h, (void)integer;
    return -1;
#else
    std::string command = std::string("'") + self + "' --sdl2 " + std::to_string(window_w) + " " +
                          std::to_string(window_h) + " " + (integer ? "1" : "0");
    FILE *p = popen(command.c_str(), "r");
    if (!p) return -1;
    double us = -1;
    if (std::fscanf(p, "%lf", &us) != 1) us = -1;
    return pclose(p) == 0 ? us : -1;
#endif
}

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef HAVE_SDL2
    if (argc == 5 && !std::strcmp(argv[1], "--sdl2")) return sdl2_round(std::atoi(argv[2]), std::atoi(argv[3]), argv[4][0] == '1');
#endif
    const char *only = argc > 1 ? argv[1] : nullptr;  // runs only the cases whose name holds it
    struct a_case {
        std::string name;
        int window_w, window_h;
        int scaling;  // a frame_scaling; -1: SDL2 with integer scale, -2: SDL2 fitted (linear)
        std::vector<double> us;
        bool scrolling = false;  // the background scrolls: every pixel changes every frame
    };
    std::vector<a_case> cases;
    for (auto size : {std::pair<int, int>{1280, 960}, {1920, 1080}}) {
        std::string in = " " + std::to_string(size.first) + "x" + std::to_string(size.second);
        cases.push_back({"show_frame, whole number" + in, size.first, size.second, SCALE_WHOLE_NUMBER, {}});
        cases.push_back({"show_frame, sharp fit" + in, size.first, size.second, SCALE_SHARP_FIT, {}});
        cases.push_back({"show_frame, stretched" + in, size.first, size.second, SCALE_STRETCH, {}});
        cases.push_back({"show_frame, whole number, scrolling" + in, size.first, size.second, SCALE_WHOLE_NUMBER, {}, true});
        cases.push_back({"show_frame, sharp fit, scrolling" + in, size.first, size.second, SCALE_SHARP_FIT, {}, true});
        cases.push_back({"SDL2 logical size, integer scale, nearest" + in, size.first, size.second, -1, {}});
        cases.push_back({"SDL2 logical size, fitted, linear" + in, size.first, size.second, -2, {}});
    }
    for (int round = 0; round < ROUNDS; round++)
        for (a_case &c : cases) {
            if (only && c.name.find(only) == std::string::npos) continue;
            double us = c.scaling >= 0 ? toolkit_round(c.window_w, c.window_h, c.scaling, c.scrolling)
                                       : sdl2_child(argv[0], c.window_w, c.window_h, c.scaling == -1);
            if (us > 0) c.us.push_back(us);
        }
    std::printf("320x240 frame, eight 16x16 sprites moving over a static background; median of %d rounds of %d frames\n",
                ROUNDS, FRAMES);
    for (const a_case &c : cases) {
        if (only && c.name.find(only) == std::string::npos) continue;
        if (c.us.empty()) std::printf("%-52s not measured\n", c.name.c_str());
        else std::printf("%-52s %8.1f us a frame (%.0f fps)\n", c.name.c_str(), median(c.us), 1e6 / median(c.us));
    }
    return 0;
}
