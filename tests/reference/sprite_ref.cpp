// The sprite as first written: the whole scratch bitmap rotated and refilled on every call.
#include "tests/reference/reference.h"

namespace ref {

static int data = 1;
static BITMAP *oggetto1 = nullptr;

void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh)
{
    if (data == 1) {
        oggetto1 = create_bitmap(3 * SCREEN_W, 3 * SCREEN_H);
        clear_to_color(oggetto1, makecol(255, 0, 255));
        data = 0;
    }
    stretch_sprite(oggetto1, image, 0, 0, w + dw, h + dh);
    pivot_sprite(target, oggetto1, x + w / 2 - dw / 2, y + h / 2 - dh / 2, w / 2, h / 2, itofix(angle));
    rectfill(oggetto1, 0, 0, 3 * SCREEN_W, 3 * SCREEN_H, makecol(255, 0, 255));
}

}  // namespace ref
