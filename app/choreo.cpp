// The fly-by: rise, shrink, slide and tilt right, straighten, grow, slide and tilt
// left, straighten, spin a full turn while shrinking, grow and drop away.
#include "app/choreo.h"

static void riparti(volo *v)
{
    v->x = 150;
    v->y = 680;
    v->z1 = 200;
    v->z2 = 280;
    v->r = 0;
}

volo volo_inizio(void)
{
    volo v{};
    riparti(&v);
    return v;
}

void coreografia(volo *v)
{
    if (v->cont == 0) {
        if (v->y > 150) v->y -= 1;
        else v->cont = 1;
    }
    if (v->cont == 1) {
        if (v->z1 > -100) {
            v->z1 -= 1;
            if (v->cont2 == 1) { v->z2 -= 1; v->cont2 = 0; }
            v->cont2 += 1;
        } else v->cont = 2;
    }
    if (v->cont == 2) {
        if (v->r <= 15) {
            if (v->cont2 == 3) { v->r += 1; v->cont2 = 0; }
            v->cont2 += 1;
            v->x += 3;
        } else v->cont = 3;
    }
    if (v->cont == 3) {
        if (v->x <= 49) v->x += 1;
        else v->cont = 4;
    }
    if (v->cont == 4) {
        if (v->r > 0) {
            if (v->cont2 == 3) { v->r -= 1; v->cont2 = 0; }
            v->cont2 += 1;
        } else v->cont = 5;
    }
    if (v->cont == 5) {
        if (v->z1 < 0) {
            v->z1 += 1;
            if (v->cont2 == 2) { v->z2 += 1; v->cont2 = 0; }
            v->cont2 += 1;
        } else v->cont = 6;
    }
    if (v->cont == 6) {
        if (v->r > -16) {
            if (v->cont2 == 3) { v->r -= 1; v->cont2 = 0; }
            v->cont2 += 1;
            v->x -= 3;
        } else v->cont = 7;
    }
    if (v->cont == 7) {
        if (v->x > 150) v->x -= 1;
        else v->cont = 8;
    }
    if (v->cont == 8) {
        if (v->r < 0) {
            if (v->cont2 == 3) { v->r += 1; v->cont2 = 0; }
            v->cont2 += 1;
        } else v->cont = 9;
    }
    if (v->cont == 9) {
        if (v->z1 > -200) {
            v->z1 -= 1;
            if (v->r <= 254) v->r += 2;
            if (v->cont2 == 2) { v->z2 -= 1; v->cont2 = 0; }
            v->cont2 += 1;
        } else v->cont = 10;
    }
    if (v->cont == 10) {
        if (v->z1 <= 199) {
            v->z1 += 3;
            v->y += 3;
            if (v->cont2 == 2) { v->z2 += 3; v->cont2 = 0; }
            v->cont2 += 1;
        } else {
            v->cont = 0;
            riparti(v);
        }
    }
}
