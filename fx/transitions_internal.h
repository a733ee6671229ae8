// Inside the transitions (fx/transitions.cpp): the run state of dissolvcas and dissolvworm under
// the names their design gives, the cross-fade's plain-colour stand-ins, and the pure steps they
// are built from, for the tests and benchmarks. Not installed.
#pragma once

#include <allegro.h>

#include <vector>

namespace transitions {

// A w x h scratch bitmap, or null when the size is empty or too big for Allegro's int byte
// count; owned by the caller.
BITMAP *scratch_bitmap(int w, int h);

// Fills the part of the rectangle (x, y, bw, bh) that lies inside both w x h and b with colour:
// the pixels a blit from a w x h plain-colour bitmap would write.
void fill_as_plain_blit(BITMAP *b, long long x, long long y, long long bw, long long bh, int w, int h, int colour);

// --- cross-fade: plain-colour stand-ins for a missing picture, [0] to leave, [1] to reach,
// kept for the next call and remade only when the size or the colour depth set changes.
extern BITMAP *stand_ins[2];
extern int stand_in_colours[2];

// The stand-in in slot i as a w x h bitmap of colour at the colour depth set; null when w x h is
// empty.
BITMAP *stand_in(int i, int w, int h, int colour);

// --- random-block dissolve
extern int dispixflag;         // 1 while a run is under way
extern BITMAP *dispixdest3;    // the run's composite, released on the call that ends it
extern int disrandx, disrandy; // top-left corner of this call's square
extern double dispixciclo;     // step counter of the run, 0 between runs (double: exact past 2^24 steps)

// Corner of this call's square along one axis from one rand() value r: r % size - block,
// 0 when size or block is below 1 (no square is copied then).
int square_corner(int r, int size, int block);

// Steps of a run: twice the picture's area in whole squares, rounded down before doubling;
// 0 when w, h or block is below 1, so such a run ends on its first call.
long long block_run_steps(int w, int h, int block);

// --- column melt
extern int diswormflag;                 // 1 while a run is under way
extern BITMAP *diswormdest3;            // the run's composite, released on the call that ends it
extern BITMAP *diswormdest4;            // the picture to leave as it was at the start of the run, shared by all columns
extern std::vector<int> disrandwoy;     // per column (number x / step): current falling speed, pixels per call
extern std::vector<double> diswormciclo; // per column: how far it has fallen, pixels (double: exact past 2^24)
extern int diswra;                      // x of the column being handled

// Start speed of a column from one rand() value r, pixels per call: r % (h / 20), at least
// h / 240; 0 when h / 20 is 0.
int column_start_speed(int r, int h);

// Rows a column has moved down, truncated toward zero and held within -h..h.
int column_drop(double fallen, int h);

// Ends the melt run: speeds and distances back to 0, the composite and the copy released.
void end_melt_run();

}  // namespace transitions
