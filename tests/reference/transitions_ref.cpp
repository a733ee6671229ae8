// The column melt as first written: one full copy of the picture to leave per column, tables
// indexed by column, the plain-colour stand-ins made when needed; with the toolkit's rules for
// runs that could never end (refused at once), start speeds of at least 1 and the one column
// judging the end when step is past w.
#include "tests/reference/reference.h"

#include <algorithm>
#include <vector>

namespace ref {

static int diswormflag = 0;
static BITMAP *diswormdest3 = nullptr;
static std::vector<BITMAP *> diswormdest4;
static std::vector<int> disrandwoy;
static std::vector<double> diswormciclo;

static void end_run()
{
    for (BITMAP *b : diswormdest4) destroy_bitmap(b);
    diswormdest4.clear();
    disrandwoy.clear();
    diswormciclo.clear();
    if (diswormdest3) destroy_bitmap(diswormdest3);
    diswormdest3 = nullptr;
    diswormflag = 0;
}

int dissolvworm(BITMAP *, BITMAP *display, BITMAP *from, int fromcolour, BITMAP *to, int tocolour, int w, int h,
                int vel, int step)
{
    if (w < 1 || h < 1 || step < 1 || vel < 1 || !display) {
        end_run();
        return 1;
    }
    int columns = w / step + 1;
    if (diswormflag == 0) {
        diswormdest3 = create_bitmap(w, h);
        clear_bitmap(diswormdest3);
        for (int i = 0; i < columns; i++) {
            BITMAP *copy = create_bitmap(w, h);
            if (from)
                blit(from, copy, 0, 0, 0, 0, w, h);
            else
                clear_to_color(copy, fromcolour);
            diswormdest4.push_back(copy);
            int speed = h / 20 ? rand() % (h / 20) : (rand(), 0);
            if (speed < h / 240) speed = h / 240;
            if (h / 20 && speed < 1) speed = 1;
            disrandwoy.push_back(speed);
            diswormciclo.push_back(0);
        }
        diswormflag = 1;
    }
    if (to) {
        blit(to, diswormdest3, 0, 0, 0, 0, w, h);
    } else {
        BITMAP *plain = create_bitmap(w, h);
        clear_to_color(plain, tocolour);
        blit(plain, diswormdest3, 0, 0, 0, 0, w, h);
        destroy_bitmap(plain);
    }
    for (int i = 0; i < columns; i++) {
        int x = i * step;
        diswormciclo[i] += disrandwoy[i];
        if (diswormciclo[i] >= h / 20) disrandwoy[i] = vel;
        int d = (int)std::max<double>(-h, std::min<double>(h, diswormciclo[i]));
        blit(diswormdest4[i], diswormdest3, x, 0, x, d, step, h);
    }
    blit(diswormdest3, display, 0, 0, 0, 0, w, h);
    if (diswormciclo[columns > 1 ? 1 : 0] <= 2 * (h / 20 + h)) return 0;
    end_run();
    return 1;
}

}  // namespace ref
