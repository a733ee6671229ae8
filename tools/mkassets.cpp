// Draws the demo's two assets procedurally: cielo.bmp, a 640x480 sky, and nuvola.bmp,
// a 330x105 shaded cloud on the magenta mask colour (the build packs it into nuvola.dat).
// Usage: mkassets [directory]
#include <allegro.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

// A small repeatable random source, so every build draws the same pictures.
static unsigned seed = 12345;
static double next_random(void)
{
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xFFFF) / 65535.0;
}

static int clamp_channel(double v) { return v < 0 ? 0 : v > 255 ? 255 : (int)v; }

// The sky: deep blue at the top fading to a pale haze at the horizon, a warm glow
// low on the right and a few faint streaks of high cloud.
static BITMAP *draw_sky(void)
{
    BITMAP *b = create_bitmap(640, 480);
    if (!b) return nullptr;
    for (int y = 0; y < 480; y++) {
        double t = y / 479.0, s = t * t;
        for (int x = 0; x < 640; x++) {
            double r = 38 + 150 * s, g = 92 + 130 * s, bl = 178 + 70 * t;
            double dx = (x - 520) / 640.0, dy = (y - 430) / 480.0;
            double glow = std::exp(-(dx * dx + dy * dy) * 9.0);
            r += 70 * glow; g += 45 * glow; bl -= 10 * glow;
            double wisp = std::sin(x * 0.009 + std::sin(y * 0.03) * 2.0) * std::sin(y * 0.045 + x * 0.002);
            if (y > 40 && y < 300 && wisp > 0.55) {  // faint high cirrus
                double k = (wisp - 0.55) * 2.2 * 26 * (1 - t);
                r += k; g += k; bl += k * 0.5;
            }
            double n = (next_random() - 0.5) * 3;  // a touch of noise against banding
            putpixel(b, x, y, makecol(clamp_channel(r + n), clamp_channel(g + n), clamp_channel(bl + n)));
        }
    }
    return b;
}

// The cloud: overlapping round puffs, each shaded as a ball lit from the upper left,
// white in the light and blue-grey in the shadow, flat underneath, on the mask colour.
static BITMAP *draw_cloud(void)
{
    const int W = 330, H = 105, BASE = 94;
    struct ball { double x, y, r; };
    ball puff[32];
    int n = 0;
    for (int i = 0; i < 10; i++)  // the base row
        puff[n++] = {26 + i * 31 + (next_random() - 0.5) * 6, 78 + (next_random() - 0.5) * 4, 17 + next_random() * 6};
    for (int i = 0; i < 7; i++) {  // the crown, tallest in the middle
        double x = 62 + i * 34 + (next_random() - 0.5) * 8;
        double mid = 1.0 - std::fabs(x - 165) / 170;
        puff[n++] = {x, 66 - 30 * mid, 16 + 17 * mid + next_random() * 4};
    }
    // The surface: a smooth union of the puffs' ball heights, so neighbours merge softly.
    static double height[H][W];
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double sum = 0;
            for (int i = 0; i < n; i++) {
                double dx = x - puff[i].x, dy = y - puff[i].y, r = puff[i].r;
                double q = r * r - dx * dx - dy * dy;
                if (q > 0) sum += std::exp(0.3 * (std::sqrt(q) + (H - puff[i].y) * 0.1));
            }
            height[y][x] = sum > 0 ? std::log(sum) / 0.3 : -1;
        }
    const double lx = -0.4, ly = -0.8, lz = 0.45;  // towards the light
    BITMAP *b = create_bitmap(W, H);
    if (!b) return nullptr;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            if (height[y][x] < 0 || y > BASE || x < 1 || x > W - 2 || y < 1) {
                putpixel(b, x, y, makecol(255, 0, 255));
                continue;
            }
            auto at = [&](int xx, int yy) {
                xx = xx < 0 ? 0 : xx >= W ? W - 1 : xx;
                yy = yy < 0 ? 0 : yy >= H ? H - 1 : yy;
                return height[yy][xx] < 0 ? 0.0 : height[yy][xx];
            };
            double gx = (at(x + 1, y) - at(x - 1, y)) / 2, gy = (at(x, y + 1) - at(x, y - 1)) / 2;
            double len = std::sqrt(gx * gx + gy * gy + 1);
            double lit = (-gx * lx - gy * ly + lz) / len;
            lit = lit < 0 ? 0 : lit;
            double under = y > BASE - 16 ? (y - (BASE - 16)) / 16.0 : 0;  // shadowed underside
            double v = 0.38 + 0.62 * lit - 0.2 * under;
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            v += (next_random() - 0.5) * 0.02;
            putpixel(b, x, y, makecol(clamp_channel(150 + 105 * v), clamp_channel(156 + 99 * v), clamp_channel(172 + 83 * v)));
        }
    }
    return b;
}

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? std::string(argv[1]) + "/" : "";
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "mkassets: cannot start Allegro\n");
        return 1;
    }
    set_color_depth(32);
    BITMAP *sky = draw_sky();
    BITMAP *cloud = draw_cloud();
    if (!sky || !cloud) {
        std::fprintf(stderr, "mkassets: out of memory\n");
        return 1;
    }
    std::string sky_path = dir + "cielo.bmp", cloud_path = dir + "nuvola.bmp";
    bool saved = save_bitmap(sky_path.c_str(), sky, nullptr) == 0 && save_bitmap(cloud_path.c_str(), cloud, nullptr) == 0;
    destroy_bitmap(sky);
    destroy_bitmap(cloud);
    if (!saved) {
        std::fprintf(stderr, "mkassets: cannot write %s or %s\n", sky_path.c_str(), cloud_path.c_str());
        return 1;
    }
    return 0;
}
END_OF_MAIN()
