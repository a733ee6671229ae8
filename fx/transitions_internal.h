// Inside the transitions (fx/transitions.cpp): the run state of dissolvcas and dissolvworm under
// the names their design gives, the cross-fade's plain-colour stand-ins, the timed run's state, and
// the pure steps they are built from, for the tests and benchmarks. Not installed.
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

// Ends the random-block run: the composite released, the step counter back to 0.
void end_block_run();

// --- by duration (start_transition, run_transition)
struct timed_run {
    int kind = -1;                                 // a transition_kind; -1 while no run is under way
    BITMAP *from = nullptr, *to = nullptr;         // the caller's pictures
    long long length = 0;                          // ns of the pacer's clock the run lasts
    long long started = -1;                        // the pacer's clock at the first frame, ns; -1 before it
    long long steps = 0;                           // calls made to the kind's routine this run
    long long total = 0;                           // steps the whole run spans: alpha 255, squares, melt calls
    int block = 0;                                 // dissolvcas's square side
    int column = 0, speed = 0;                     // dissolvworm's column width (step) and vel
    bool melt_ended = false;                       // dissolvworm ended its own run early: its last picture stays
    BITMAP *work = nullptr;                        // the pictures' size and depth, owned: the routines' work
                                                   // (dissolvenza, dissolvcas) or display (dissolvworm)
};
extern timed_run timed;

// Steps due after elapsed of a run length long spanning total steps: elapsed x total / length rounded
// down, 0 before the start, total at or past the end (all ns; length 0 is at its end at once).
long long steps_due(long long elapsed, long long length, long long total);

// dissolvcas's square side for a timed run on w x h: a tenth of the shorter side (at least 1), made
// larger until the run has at most 1000 steps, so that a late frame never has more to catch up.
int timed_block(int w, int h);

// dissolvworm calls a timed melt of milliseconds plans: one per 8 ms, from 1 to 1000.
long long melt_calls(int milliseconds);

// dissolvworm's vel for a melt of calls calls on a picture h high: the least speed at which a column
// that starts as slowly as any has fallen the whole height by the last call (at least 1).
int melt_speed(int h, long long calls);

// Ends the timed run: the kind's own run and the work bitmap released, no run under way.
void end_timed_run();

}  // namespace transitions
