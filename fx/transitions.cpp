// Screen transitions: cross-fade, random-block dissolve and column melt, one step per call.
#include "fx/transitions.h"
#include "fx/transitions_internal.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace transitions {

// A w x h scratch bitmap, or null when the size is empty or too big for Allegro's
// int byte count; owned by the caller.
BITMAP *scratch_bitmap(int w, int h)
{
    if (w < 1 || h < 1) return nullptr;
    if (w > INT_MAX / 4 / h) return nullptr;
    return create_bitmap(w, h);
}

// Fills the part of the rectangle (x, y, bw, bh) that lies inside both w x h and b
// with colour: the pixels a blit from a w x h plain-colour bitmap would write.
void fill_as_plain_blit(BITMAP *b, long long x, long long y, long long bw, long long bh, int w, int h, int colour)
{
    long long x0 = std::max(x, 0LL), y0 = std::max(y, 0LL);
    long long x1 = std::min({x + bw, (long long)w, (long long)b->w});
    long long y1 = std::min({y + bh, (long long)h, (long long)b->h});
    if (x0 >= x1 || y0 >= y1) return;
    rectfill(b, (int)x0, (int)y0, (int)x1 - 1, (int)y1 - 1, colour);
}

// --- cross-fade

// Plain-colour stand-ins for a missing picture, kept for the next call: [0] to leave, [1] to reach.
BITMAP *stand_ins[2] = {nullptr, nullptr};
int stand_in_colours[2] = {0, 0};

// The stand-in in slot i as a w x h bitmap of colour, remade only when the size
// changes and refilled only when the colour does; null when w x h is empty.
BITMAP *stand_in(int i, int w, int h, int colour)
{
    BITMAP *&b = stand_ins[i];
    if (b && (b->w != w || b->h != h)) {
        destroy_bitmap(b);
        b = nullptr;
    }
    if (!b) {
        b = scratch_bitmap(w, h);
        if (!b) return nullptr;
        stand_in_colours[i] = colour;
        clear_to_color(b, colour);
    }
    if (stand_in_colours[i] != colour) {
        stand_in_colours[i] = colour;
        clear_to_color(b, colour);
    }
    return b;
}

// --- random-block dissolve

int dispixflag = 0;
BITMAP *dispixdest3 = nullptr;  // the run's composite, released on the call that ends it
int disrandx = 0;
int disrandy = 0;
float dispixciclo = 0;

// Corner of this call's square along one axis from one rand() value r: r % size - block,
// 0 when size or block is below 1 (no square is copied then).
int square_corner(int r, int size, int block)
{
    if (size < 1 || block < 1) return 0;
    return r % size - block;
}

// Steps of a run: twice the picture's area in whole squares, rounded down before
// doubling; 0 when w, h or block is below 1, so such a run ends on its first call.
long long block_run_steps(int w, int h, int block)
{
    if (w < 1 || h < 1 || block < 1) return 0;
    return 2 * ((long long)w * h / ((long long)block * block));
}

// --- column melt

int diswormflag = 0;
BITMAP *diswormdest3 = nullptr;  // the run's composite, released on the call that ends it
BITMAP *diswormdest4 = nullptr;  // the picture to leave as it was at the start of the run, shared by all columns
// Per column, indexed by column number (the column at x is number x / step), sized to the call.
std::vector<int> disrandwoy;     // current falling speed, pixels per call
std::vector<float> diswormciclo; // how far the column has fallen, pixels
int diswra = 0;                  // x of the column being handled

// Start speed of a column from one rand() value r, pixels per call: r % (h / 20), at
// least h / 240; 0 when h / 20 is 0.
int column_start_speed(int r, int h)
{
    if (h / 20 < 1) return 0;
    return std::max(r % (h / 20), h / 240);
}

// Rows a column has moved down, truncated toward zero and held within -h..h (beyond
// that the strip lies wholly outside the composite either way).
int column_drop(float fallen, int h)
{
    if (!(fallen > -h)) return -h;
    if (fallen >= h) return h;
    return (int)fallen;
}

// Ends the run: speeds and distances back to 0, the composite and the copy released.
void end_melt_run()
{
    disrandwoy.clear();
    diswormciclo.clear();
    destroy_bitmap(diswormdest3);
    destroy_bitmap(diswormdest4);
    diswormdest3 = nullptr;
    diswormdest4 = nullptr;
    diswormflag = 0;
    diswra = 0;
}

}  // namespace transitions

using namespace transitions;

// --- cross-fade

void dissolvenza(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                 BITMAP *to, int tocolour, int w, int h, int alpha)
{
    blit(work, display, 0, 0, 0, 0, w, h);
    clear_bitmap(work);
    BITMAP *leaving = from ? from : stand_in(0, w, h, fromcolour);
    BITMAP *reaching = to ? to : stand_in(1, w, h, tocolour);
    set_trans_blender(0, 0, 0, 255 - alpha);
    if (leaving) draw_trans_sprite(work, leaving, 0, 0);
    set_trans_blender(0, 0, 0, alpha);
    if (reaching) draw_trans_sprite(work, reaching, 0, 0);
}

// --- random-block dissolve

int dissolvcas(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
               BITMAP *to, int tocolour, int w, int h, int block)
{
    disrandx = square_corner(rand(), w, block);
    disrandy = square_corner(rand(), h, block);
    if (dispixflag == 0) {
        dispixdest3 = scratch_bitmap(w, h);
        if (!dispixdest3) return 1;  // nothing to show: the run ends at once
        clear_bitmap(dispixdest3);
        if (from)
            blit(from, dispixdest3, 0, 0, 0, 0, w, h);
        else
            clear_to_color(dispixdest3, fromcolour);
        dispixflag = 1;
    }
    dispixciclo += 1.0f;
    double total = (double)block_run_steps(w, h, block);
    if (total > dispixciclo) {
        if (to)
            blit(to, dispixdest3, disrandx, disrandy, disrandx, disrandy, block, block);
        else
            fill_as_plain_blit(dispixdest3, disrandx, disrandy, block, block, w, h, tocolour);
    }
    if (total == dispixciclo) {
        if (to)
            blit(to, dispixdest3, 0, 0, 0, 0, w, h);
        else
            fill_as_plain_blit(dispixdest3, 0, 0, w, h, w, h, tocolour);
    }
    blit(dispixdest3, work, 0, 0, 0, 0, w, h);
    if (total >= dispixciclo) {
        blit(work, display, 0, 0, 0, 0, w, h);
        return 0;
    }
    destroy_bitmap(dispixdest3);
    dispixdest3 = nullptr;
    dispixflag = 0;
    dispixciclo = 0;
    return 1;
}

// --- column melt

int dissolvworm(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                BITMAP *to, int tocolour, int w, int h, int vel, int step)
{
    (void)work;
    if (w < 1 || h < 1 || step < 1) return 0;  // no column can fall: the run never ends
    if (diswormflag == 0) {
        diswormdest3 = scratch_bitmap(w, h);
        diswormdest4 = scratch_bitmap(w, h);
        if (!diswormdest3 || !diswormdest4) {
            end_melt_run();
            return 0;
        }
        clear_bitmap(diswormdest3);
        clear_bitmap(diswormdest4);
        if (from)
            blit(from, diswormdest4, 0, 0, 0, 0, w, h);
        else
            clear_to_color(diswormdest4, fromcolour);
        int columns = w / step + 1;  // columns at x = 0, step, ... <= w
        disrandwoy.assign(columns, 0);
        diswormciclo.assign(columns, 0.0f);
        for (int i = 0; i < columns; i++) disrandwoy[i] = column_start_speed(rand(), h);
        diswormflag = 1;
    }
    // A call wider than the run's composite has no more columns than the composite.
    w = std::min(w, diswormdest3->w);
    int columns = w / step + 1;
    if ((int)disrandwoy.size() < columns) {  // w or step changed during the run
        disrandwoy.resize(columns, 0);
        diswormciclo.resize(columns, 0.0f);
    }

    if (to)
        blit(to, diswormdest3, 0, 0, 0, 0, w, h);
    else
        fill_as_plain_blit(diswormdest3, 0, 0, w, h, w, h, tocolour);
    for (int i = 0; i < columns; i++) {
        diswra = i * step;
        diswormciclo[i] += disrandwoy[i];
        if (diswormciclo[i] >= h / 20) disrandwoy[i] = vel;
        int d = column_drop(diswormciclo[i], h);
        blit(diswormdest4, diswormdest3, diswra, 0, diswra, d, std::min(step, w - diswra), h);
    }

    // The end is judged on the column at x = step alone; with step > w there is none.
    float second_column = columns > 1 ? diswormciclo[1] : 0.0f;
    blit(diswormdest3, display, 0, 0, 0, 0, w, h);
    if (second_column <= 2.0 * ((long long)h / 20 + h)) return 0;
    end_melt_run();
    return 1;
}
