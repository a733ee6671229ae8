// The demo's fly-by choreography: eleven states advanced one frame at a time.
#pragma once

// Sprite box position, growth, angle and the state counters of the fly-by.
struct volo {
    int x, y;    // sprite box top-left, pixels
    int z1, z2;  // added to the base width and height, pixels
    int r;       // angle, 256 units a turn
    int cont;    // state, 0 to 10
    int cont2;   // sub-frame counter spacing out the slow changes
};

// The start values; cont and cont2 start at 0 and are never reset by a cycle.
volo volo_inizio(void);

// Advances the choreography by one frame. States run in order 0 to 10 in the same
// frame whenever a state's condition fails and it hands over to the next.
void coreografia(volo *v);
