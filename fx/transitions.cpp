// Screen transitions: cross-fade, random-block dissolve and column melt, one step per call, and
// timed runs of any of them drawn a frame a call on the pacer's clock.
#include "fx/transitions.h"
#include "fx/transitions_internal.h"
#include "fx/pacer.h"
#include "base/error.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace transitions {

// Allegro counts a bitmap's bytes in an int; 4 bytes a pixel at the most.
BITMAP *scratch_bitmap(int w, int h)
{
    if (w < 1 || h < 1) return nullptr;
    if (w > INT_MAX / 4 / h) return nullptr;
    return create_bitmap(w, h);
}

// The rectangle cut in 64 bits, so that no corner overflows, then one rectfill.
void fill_as_plain_blit(BITMAP *b, long long x, long long y, long long bw, long long bh, int w, int h, int colour)
{
    long long x0 = std::max(x, 0LL), y0 = std::max(y, 0LL);
    long long x1 = std::min({x + bw, (long long)w, (long long)b->w});
    long long y1 = std::min({y + bh, (long long)h, (long long)b->h});
    if (x0 >= x1 || y0 >= y1) return;
    rectfill(b, (int)x0, (int)y0, (int)x1 - 1, (int)y1 - 1, colour);
}

// --- cross-fade

BITMAP *stand_ins[2] = {nullptr, nullptr};
int stand_in_colours[2] = {0, 0};

// Remade only when the size or the colour depth set changes (Allegro's sprite routines would read
// one made at another depth out of bounds), refilled only when the colour does.
BITMAP *stand_in(int i, int w, int h, int colour)
{
    BITMAP *&b = stand_ins[i];
    if (b && (b->w != w || b->h != h || bitmap_color_depth(b) != get_color_depth())) {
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
BITMAP *dispixdest3 = nullptr;
int disrandx = 0;
int disrandy = 0;
double dispixciclo = 0;

int square_corner(int r, int size, int block)
{
    if (size < 1 || block < 1) return 0;
    return r % size - block;
}

// In 64 bits: the area of a picture of any int size fits.
long long block_run_steps(int w, int h, int block)
{
    if (w < 1 || h < 1 || block < 1) return 0;
    return 2 * ((long long)w * h / ((long long)block * block));
}

void end_block_run()
{
    if (dispixdest3) destroy_bitmap(dispixdest3);
    dispixdest3 = nullptr;
    dispixflag = 0;
    dispixciclo = 0;
}

// --- column melt

int diswormflag = 0;
BITMAP *diswormdest3 = nullptr;
BITMAP *diswormdest4 = nullptr;
std::vector<int> disrandwoy;
std::vector<double> diswormciclo;
int diswra = 0;

int column_start_speed(int r, int h)
{
    if (h / 20 < 1) return 0;
    return std::max({r % (h / 20), h / 240, 1});
}

// Beyond -h..h the strip lies wholly outside the composite either way.
int column_drop(double fallen, int h)
{
    if (!(fallen > -h)) return -h;
    if (fallen >= h) return h;
    return (int)fallen;
}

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

// --- by duration

timed_run timed;

long long steps_due(long long elapsed, long long length, long long total)
{
    if (elapsed >= length) return total;
    if (elapsed <= 0) return 0;
    return elapsed * total / length;  // below 2^63: length < 2^52 ns, total at most 1000
}

int timed_block(int w, int h)
{
    int block = std::max(1, std::min(w, h) / 10);
    while (block_run_steps(w, h, block) > 1000) block++;
    return block;
}

long long melt_calls(int milliseconds)
{
    return std::min(1000LL, std::max(1LL, (long long)milliseconds / 8));
}

// A column falls at its start speed (at least max(h / 240, 1), none below a height of 20) until
// it has fallen h / 20, then at vel.
int melt_speed(int h, long long calls)
{
    long long slowest = h / 20 < 1 ? 0 : std::max(h / 240, 1);
    long long start_calls = slowest ? (h / 20 + slowest - 1) / slowest : 1;
    long long rest = (long long)h - start_calls * slowest, left = calls - start_calls;
    if (rest <= 0) return 1;
    if (left < 1) return h;
    return (int)std::max(1LL, (rest + left - 1) / left);
}

void end_timed_run()
{
    if (timed.kind == TRANSITION_BLOCKS) end_block_run();
    if (timed.kind == TRANSITION_MELT) end_melt_run();
    if (timed.work) destroy_bitmap(timed.work);
    timed = timed_run();
}
}  // namespace transitions

using namespace transitions;

// --- cross-fade

// Allegro's blit and sprite routines read out of bounds across some pairs of depths, so every
// bitmap a transition reads or writes must have one depth; false, with toolkit_error, if not.
static bool all_at_depth(const char *routine, int depth, BITMAP *work, BITMAP *display, BITMAP *from, BITMAP *to)
{
    BITMAP *given[4] = {work, display, from, to};
    const char *names[4] = {"work", "display", "from", "to"};
    for (int i = 0; i < 4; i++)
        if (given[i] && bitmap_color_depth(given[i]) != depth) {
            set_toolkit_error("%s: %s is %d-bit, the transition's bitmaps %d-bit", routine, names[i],
                              bitmap_color_depth(given[i]), depth);
            return false;
        }
    return true;
}

// The stand-ins replace a missing picture for the call; both draws use Allegro's translucency.
void dissolvenza(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                 BITMAP *to, int tocolour, int w, int h, int alpha)
{
    if (!work || !display) return;
    // A missing picture's stand-in is made at the colour depth set now.
    int depth = from && to ? bitmap_color_depth(work) : get_color_depth();
    if (!all_at_depth("dissolvenza", depth, work, display, from, to)) return;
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

// The run's composite is made on its first call; each call copies one square into it.
int dissolvcas(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
               BITMAP *to, int tocolour, int w, int h, int block)
{
    int depth = dispixdest3 ? bitmap_color_depth(dispixdest3) : get_color_depth();
    if (!work || !display || !all_at_depth("dissolvcas", depth, work, display, from, to)) {
        if (!work || !display) set_toolkit_error("dissolvcas: no %s bitmap", work ? "display" : "work");
        end_block_run();
        return 1;  // refused: the run ends at once
    }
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
    dispixciclo += 1.0;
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
    end_block_run();
    return 1;
}

// --- column melt

// Every column's strip is blitted from the one copy of the picture to leave, moved down by how
// far the column has fallen. A run that could never end is refused or mended: with no column
// (w, h or step below 1), no display, bitmaps of another depth or vel below 1, the call ends the
// run at once and returns 1 with toolkit_error set; start speeds are at least 1, and with a single
// column (step past w) the end is judged on that column.
int dissolvworm(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                BITMAP *to, int tocolour, int w, int h, int vel, int step)
{
    (void)work;
    const char *refusal = nullptr;
    if (w < 1 || h < 1 || step < 1) refusal = "no column to melt";
    else if (!display) refusal = "no display bitmap";
    else if (vel < 1) refusal = "vel is below 1, so the columns never leave the picture";
    if (refusal) set_toolkit_error("dissolvworm: %s (w %d, h %d, vel %d, step %d)", refusal, w, h, vel, step);
    int depth = diswormdest3 ? bitmap_color_depth(diswormdest3) : get_color_depth();
    if (refusal || !all_at_depth("dissolvworm", depth, nullptr, display, from, to)) {
        end_melt_run();
        return 1;
    }
    if (diswormflag == 0) {
        diswormdest3 = scratch_bitmap(w, h);
        diswormdest4 = scratch_bitmap(w, h);
        if (!diswormdest3 || !diswormdest4) {
            set_toolkit_error("dissolvworm: no memory for two %d x %d bitmaps", w, h);
            end_melt_run();
            return 1;
        }
        clear_bitmap(diswormdest3);
        clear_bitmap(diswormdest4);
        if (from)
            blit(from, diswormdest4, 0, 0, 0, 0, w, h);
        else
            clear_to_color(diswormdest4, fromcolour);
        int columns = w / step + 1;  // columns at x = 0, step, ... <= w
        disrandwoy.assign(columns, 0);
        diswormciclo.assign(columns, 0.0);
        for (int i = 0; i < columns; i++) disrandwoy[i] = column_start_speed(rand(), h);
        diswormflag = 1;
    }
    // A call wider than the run's composite has no more columns than the composite.
    w = std::min(w, diswormdest3->w);
    int columns = w / step + 1;
    if ((int)disrandwoy.size() < columns) {  // w or step changed during the run
        disrandwoy.resize(columns, 0);
        diswormciclo.resize(columns, 0.0);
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

    // The end is judged on the column at x = step, or on the only column when step is past w.
    double judged = diswormciclo[columns > 1 ? 1 : 0];
    blit(diswormdest3, display, 0, 0, 0, 0, w, h);
    if (judged <= 2.0 * ((long long)h / 20 + h)) return 0;
    end_melt_run();
    return 1;
}

// --- by duration

// The pictures and frame of a timed run share one size and one depth; false, with toolkit_error, if not.
static bool same_size_and_depth(const char *routine, const char *name, BITMAP *b, BITMAP *picture)
{
    if (b->w != picture->w || b->h != picture->h) {
        set_toolkit_error("%s: %s is %dx%d, the pictures %dx%d", routine, name, b->w, b->h, picture->w, picture->h);
        return false;
    }
    if (bitmap_color_depth(b) != bitmap_color_depth(picture)) {
        set_toolkit_error("%s: %s is %d-bit, the pictures %d-bit", routine, name, bitmap_color_depth(b),
                          bitmap_color_depth(picture));
        return false;
    }
    return true;
}

int start_transition(int kind, BITMAP *from, BITMAP *to, int milliseconds)
{
    end_timed_run();
    if (kind != TRANSITION_CROSS_FADE && kind != TRANSITION_BLOCKS && kind != TRANSITION_MELT) {
        set_toolkit_error("start_transition: kind %d is not TRANSITION_CROSS_FADE, TRANSITION_BLOCKS or TRANSITION_MELT",
                          kind);
        return -1;
    }
    if (!from || !to) {
        set_toolkit_error("start_transition: no picture %s", from ? "to reach" : "to leave");
        return -1;
    }
    if (milliseconds < 0) {
        set_toolkit_error("start_transition: milliseconds is %d, below 0", milliseconds);
        return -1;
    }
    if (!same_size_and_depth("start_transition", "to", to, from)) return -1;
    int depth = bitmap_color_depth(from);
    if (depth != 15 && depth != 16 && depth != 24 && depth != 32) {
        set_toolkit_error("start_transition: the pictures are %d-bit; 15-, 16-, 24- and 32-bit are taken", depth);
        return -1;
    }
    int set = get_color_depth();
    set_color_depth(depth);
    BITMAP *work = scratch_bitmap(from->w, from->h);
    set_color_depth(set);
    if (!work) {
        set_toolkit_error("start_transition: no memory for a %dx%d work bitmap", from->w, from->h);
        return -1;
    }
    clear_bitmap(work);
    // The kind's own run starts afresh on the first step.
    if (kind == TRANSITION_BLOCKS) end_block_run();
    if (kind == TRANSITION_MELT) end_melt_run();
    timed.kind = kind;
    timed.from = from;
    timed.to = to;
    timed.length = milliseconds * 1000000LL;
    timed.work = work;
    if (kind == TRANSITION_CROSS_FADE) timed.total = 255;
    if (kind == TRANSITION_BLOCKS) {
        timed.block = timed_block(from->w, from->h);
        timed.total = block_run_steps(from->w, from->h, timed.block);
    }
    if (kind == TRANSITION_MELT) {
        timed.total = melt_calls(milliseconds);
        timed.column = std::max(1, from->w / 80);
        timed.speed = melt_speed(from->h, timed.total);
    }
    return 0;
}

// One frame of the run under way, at `due` steps of timed.total; false when a step failed.
static bool draw_timed_frame(BITMAP *frame, long long due)
{
    timed_run &t = timed;
    int w = t.from->w, h = t.from->h;
    bool stepped = false;
    switch (t.kind) {
    case TRANSITION_CROSS_FADE:  // dissolvenza shows the previous call's blend: this call's is in work
        dissolvenza(t.work, frame, t.from, 0, t.to, 0, w, h, (int)due);
        blit(t.work, frame, 0, 0, 0, 0, w, h);
        return true;
    case TRANSITION_BLOCKS:  // each call shows the composite in frame and leaves it in work
        for (; t.steps < due; t.steps++, stepped = true)
            if (dissolvcas(t.work, frame, t.from, 0, t.to, 0, w, h, t.block)) return false;
        if (!stepped) blit(t.steps ? t.work : t.from, frame, 0, 0, 0, 0, w, h);
        return true;
    case TRANSITION_MELT:  // into work; a run the melt ended early holds its last picture
        for (; !t.melt_ended && t.steps < due; t.steps++)
            t.melt_ended = dissolvworm(t.work, t.work, t.from, 0, t.to, 0, w, h, t.speed, t.column);
        blit(t.steps ? t.work : t.from, frame, 0, 0, 0, 0, w, h);
        return true;
    }
    return false;
}

int run_transition(BITMAP *frame)
{
    if (timed.kind < 0) return 0;
    const char *refusal = nullptr;
    if (!frame) refusal = "no frame bitmap";
    else if (frame == timed.from || frame == timed.to) refusal = "the frame is one of the pictures; it is drawn over";
    if (refusal) set_toolkit_error("run_transition: %s", refusal);
    if (refusal || !same_size_and_depth("run_transition", "the frame", frame, timed.from)) {
        end_timed_run();
        return 0;
    }
    long long now = pacer_nanoseconds();
    if (timed.started < 0) {
        timed.started = now;
        blit(timed.from, frame, 0, 0, 0, 0, frame->w, frame->h);
        return 1;
    }
    long long elapsed = now - timed.started;
    if (elapsed >= timed.length) {
        blit(timed.to, frame, 0, 0, 0, 0, frame->w, frame->h);
        end_timed_run();
        return 0;
    }
    // The routines make their scratch bitmaps at the colour depth set: the pictures' for the call.
    int set = get_color_depth();
    set_color_depth(bitmap_color_depth(timed.from));
    bool drawn = false;
    try {
        drawn = draw_timed_frame(frame, steps_due(elapsed, timed.length, timed.total));
    } catch (...) {  // the melt's tables
    }
    set_color_depth(set);
    if (!drawn) {
        const char *const names[] = {"cross-fade", "random-block dissolve", "column melt"};
        set_toolkit_error("run_transition: out of memory for the %s's scratch bitmaps", names[timed.kind]);
        end_timed_run();
        return 0;
    }
    return 1;
}

void stop_transition(void)
{
    end_timed_run();
}
