// The collision test as first written: both canvases refilled over the play area on every call.
#include "tests/reference/reference.h"

namespace ref {

static int arr = 0;
static BITMAP *bit2 = nullptr;
static BITMAP *bit4 = nullptr;
static int collx = 0;
static int colly = 0;
static int collcolore = 0;
static int collcolore2 = 0;

// Makes both canvases at least cw x ch, remaking them larger when a call needs more room.
static void make_canvases(int cw, int ch)
{
    if (arr == 1 && cw <= bit2->w && ch <= bit2->h) return;
    int w = cw, h = ch;
    if (arr == 1) {
        if (bit2->w > w) w = bit2->w;
        if (bit2->h > h) h = bit2->h;
        destroy_bitmap(bit2);
        destroy_bitmap(bit4);
    }
    arr = 0;
    bit2 = create_bitmap(w, h);
    bit4 = create_bitmap(w, h);
    if (!bit2 || !bit4) {  // out of memory: no canvases, so no call finds a hit
        if (bit2) destroy_bitmap(bit2);
        if (bit4) destroy_bitmap(bit4);
        bit2 = bit4 = nullptr;
        return;
    }
    clear_to_color(bit2, makecol(255, 0, 255));
    clear_to_color(bit4, makecol(255, 0, 255));
    arr = 1;
}

int collisione(int cw, int ch, BITMAP *first, int aw, int ah, int x1, int y1,
               BITMAP *second, int x2, int y2)
{
    if (cw <= 0 || ch <= 0 || !first || !second) return 0;
    make_canvases(cw, ch);
    if (arr == 0) return 0;

    rectfill(bit4, 0, 0, cw - 1, ch - 1, makecol(255, 0, 255));
    rectfill(bit2, 0, 0, cw - 1, ch - 1, makecol(255, 0, 255));
    draw_sprite(bit4, second, x2, y2);
    draw_sprite(bit2, first, x1, y1);

    for (collx = 0; collx <= aw; collx++) {
        int x = x1 + collx;
        if (x < 0 || x >= cw) continue;  // off the play area: never counts
        for (colly = 0; colly <= ah; colly++) {
            int y = y1 + colly;
            if (y < 0 || y >= ch) continue;
            collcolore = getpixel(bit4, x, y);
            collcolore2 = getpixel(bit2, x, y);
            if (collcolore != 0xFF00FF && collcolore2 != 0xFF00FF && collcolore != -1) return 1;
        }
    }
    return 0;
}

}  // namespace ref
