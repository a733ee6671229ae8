// Draws the demo's two assets procedurally: cielo.bmp, a 640x480 sky, and nuvola.bmp,
// a 330x105 shaded cloud on the magenta mask colour (the build packs it into nuvola.dat).
// Usage: mkassets [directory]
#include <allegro.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

// A small repeatable random source, so every build draws the same pictures.
static unsigned seme = 12345;
static double caso(void)
{
    seme = seme * 1103515245u + 12345u;
    return ((seme >> 8) & 0xFFFF) / 65535.0;
}

static int lim(double v) { return v < 0 ? 0 : v > 255 ? 255 : (int)v; }

// The sky: deep blue at the top fading to a pale haze at the horizon, a warm glow
// low on the right and a few faint streaks of high cloud.
static BITMAP *disegna_cielo(void)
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
            double streak = std::sin(x * 0.012 + y * 0.05) * std::sin(y * 0.21 + x * 0.003);
            if (y > 60 && y < 260 && streak > 0.75) {
                double k = (streak - 0.75) * 4 * 18 * (1 - t);
                r += k; g += k; bl += k * 0.6;
            }
            double n = (caso() - 0.5) * 3;  // a touch of noise against banding
            putpixel(b, x, y, makecol(lim(r + n), lim(g + n), lim(bl + n)));
        }
    }
    return b;
}

// The cloud: puffs of a soft density field, lit from above, white on top and grey
// underneath, on the mask colour wherever the field is thin.
static BITMAP *disegna_nuvola(void)
{
    const int W = 330, H = 105;
    struct sbuffo { double x, y, r; };
    sbuffo puff[24];
    int n = 0;
    for (int i = 0; i < 9; i++) {  // the base row of puffs
        double x = 30 + i * 33.5 + (caso() - 0.5) * 8;
        puff[n++] = {x, 72 + (caso() - 0.5) * 6, 20 + caso() * 6};
    }
    for (int i = 0; i < 6; i++) {  // the crown, tallest in the middle
        double x = 70 + i * 38 + (caso() - 0.5) * 10;
        double mid = 1.0 - std::fabs(x - 165) / 165;
        puff[n++] = {x, 58 - 26 * mid + (caso() - 0.5) * 6, 18 + 14 * mid + caso() * 4};
    }
    BITMAP *b = create_bitmap(W, H);
    if (!b) return nullptr;
    auto density = [&](double x, double y) {
        double d = 0;
        for (int i = 0; i < n; i++) {
            double dx = (x - puff[i].x) / puff[i].r, dy = (y - puff[i].y) / puff[i].r;
            d += std::exp(-(dx * dx + dy * dy) * 1.6);
        }
        if (y > 88) d *= std::exp(-(y - 88) * 0.25);  // a flat-ish underside
        return d;
    };
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            double d = density(x, y);
            if (d < 0.45 || x < 1 || y < 1 || x > W - 2 || y > H - 2) {
                putpixel(b, x, y, makecol(255, 0, 255));
                continue;
            }
            double gx = density(x + 1.5, y) - density(x - 1.5, y);
            double gy = density(x, y + 1.5) - density(x, y - 1.5);
            double lit = 0.5 + 1.6 * (gy * 0.8 + gx * 0.3);  // light from above and left
            lit = lit < 0 ? 0 : lit > 1 ? 1 : lit;
            double depth = (double)y / H;
            double v = 150 + 105 * (0.55 * lit + 0.45 * (1 - depth));
            double edge = std::fmin(1.0, (d - 0.45) * 3.0);  // softer, darker rims
            v = v * (0.9 + 0.1 * edge);
            putpixel(b, x, y, makecol(lim(v), lim(v + 2), lim(v + 10)));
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
    BITMAP *sky = disegna_cielo();
    BITMAP *cloud = disegna_nuvola();
    if (!sky || !cloud) {
        std::fprintf(stderr, "mkassets: out of memory\n");
        return 1;
    }
    std::string cielo = dir + "cielo.bmp", nuvola = dir + "nuvola.bmp";
    bool saved = save_bitmap(cielo.c_str(), sky, nullptr) == 0 && save_bitmap(nuvola.c_str(), cloud, nullptr) == 0;
    destroy_bitmap(sky);
    destroy_bitmap(cloud);
    if (!saved) {
        std::fprintf(stderr, "mkassets: cannot write %s or %s\n", cielo.c_str(), nuvola.c_str());
        return 1;
    }
    return 0;
}
END_OF_MAIN()
