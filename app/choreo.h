// The demo's fly-by choreography, eleven states advanced one frame at a time, and the routine
// that draws a demo frame from it.
#pragma once

#include <allegro.h>

#include "fx/scene.h"

// Sprite box position, growth, angle and the state counters of the fly-by.
struct flight {
    int x, y;    // sprite box top-left, pixels
    int z1, z2;  // added to the base width and height, pixels
    int r;       // angle, 256 units a turn
    int cont;    // state, 0 to 10
    int cont2;   // sub-frame counter spacing out the slow changes
};

// The start values; cont and cont2 start at 0 and are never reset by a cycle.
flight flight_start(void);

// Advances the choreography by one frame. States run in order 0 to 10 in the same
// frame whenever a state's condition fails and it hands over to the next.
void choreography_step(flight *v);

// The sprite's base size, pixels.
const int CLOUD_W = 330, CLOUD_H = 105;

// A routine with sprite's arguments: the toolkit's own, or another form of it.
typedef void (*sprite_drawer)(BITMAP *, BITMAP *, int, int, int, int, int, int, int);

// Draws the picture of state v into target: cielo copied over the whole 640x480 frame, then
// cloud drawn by draw (sprite by default) from v's box, angle and growth.
void draw_flight(const flight *v, BITMAP *target, BITMAP *cielo, BITMAP *cloud, sprite_drawer draw = sprite);

// One pass of the demo's drawing: one choreography step, then draw_flight into target.
void demo_frame(flight *v, BITMAP *target, BITMAP *cielo, BITMAP *cloud, sprite_drawer draw = sprite);
