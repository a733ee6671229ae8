// The fly-by: rise, shrink, slide and tilt right, straighten, grow, slide and tilt
// left, straighten, spin a full turn while shrinking, grow and drop away.
#include "app/choreo.h"

// Puts the sprite back at its start: below the frame, grown, upright.
static void restart(flight *v)
{
    v->x = 150;
    v->y = 680;
    v->z1 = 200;
    v->z2 = 280;
    v->r = 0;
}

flight flight_start(void)
{
    // Value-initialised, so cont and cont2 start at 0 before restart sets the position, growth and
    // angle.
    flight v{};
    restart(&v);
    return v;
}

void choreography_step(flight *v)
{
    // Each state is a plain if, not an else if, so a state that hands over lets the next run in
    // the same frame. For example, state 0 takes y from 680 to 150 in 530 frames, and on frame 531
    // state 1 runs too.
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
        // r rises only on frames where cont2 has reached 3, and cont2 then restarts at 1, so the
        // tilt steps once every three frames while x gains 3 a frame. It stops at r = 16, a
        // sixteenth of a turn.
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
            // From r = 0, as state 8 leaves it, r reaches 256 (one full turn) after 128 frames,
            // while z1 needs 200 frames to reach -200.
            if (v->r <= 254) v->r += 2;
            if (v->cont2 == 2) { v->z2 -= 1; v->cont2 = 0; }
            v->cont2 += 1;
        } else v->cont = 10;
    }
    if (v->cont == 10) {
        // From z1 = -200, 134 frames of +3 bring z1 to 202. restart then restores the start
        // values, and state 0 begins again.
        if (v->z1 <= 199) {
            v->z1 += 3;
            v->y += 3;
            if (v->cont2 == 2) { v->z2 += 3; v->cont2 = 0; }
            v->cont2 += 1;
        } else {
            v->cont = 0;
            restart(v);
        }
    }
}

void draw_flight(const flight *v, BITMAP *target, BITMAP *cielo, BITMAP *cloud, sprite_drawer draw)
{
    // The background is copied over the whole frame first, so the previous frame's sprite is
    // covered.
    blit(cielo, target, 0, 0, 0, 0, 640, 480);
    draw(target, cloud, CLOUD_W, CLOUD_H, v->x, v->y, v->r, v->z1, v->z2);
}

void demo_frame(flight *v, BITMAP *target, BITMAP *cielo, BITMAP *cloud, sprite_drawer draw)
{
    // The step comes before drawing, so the first call draws the state after one step, not the
    // start values.
    choreography_step(v);
    draw_flight(v, target, cielo, cloud, draw);
}
