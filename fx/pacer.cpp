// Frame pacer: a one-to-two-second measuring window, a one-unit-a-window delay
// controller, a busy wait of retraces or OpenGL clears, and the FPS overlay.
#include "fx/pacer.h"

#include <alleggl.h>

#include <cstdio>

// Reads the real wall clock.
static time_t adesso(void)
{
    return time(NULL);
}

// The pacer's state and seams sit in a namespace of their own so that short names such as
// fps or frame never clash with a program's own.
namespace pacer {

time_t (*orologio)(void) = adesso;
long attese = 0;

time_t tempo1 = 0;
int fps = 0;
int fps1 = 0;
int fps3 = 0;
int misuratore = 0;
int rallentatore = 0;
int frame = 0;
int intervallo = 0;
int arrtext = 0;
BITMAP *bittext2 = nullptr;
char score[80];

}  // namespace pacer

using namespace pacer;

// Test-only: zeroes the controller and the wait count; the overlay bitmap stays.
void pacer::azzerapacer(void)
{
    tempo1 = 0;
    fps = fps1 = fps3 = 0;
    misuratore = rallentatore = frame = intervallo = 0;
    attese = 0;
}

int misurafps(int target, int reset, int mode)
{
    if (reset == 1) {
        misuratore = 0;
        rallentatore = 0;
        fps3 = 0;
        fps = 0;
    }
    if (target == 0) target = 0x7FFF;

    time_t ora = orologio();
    if (tempo1 == 0) tempo1 = ora;
    if (ora - 1 > tempo1) {
        tempo1 = 0;
        fps1 = fps;
        if (misuratore == 0) rallentatore = (fps1 / target) / 2;
        if (target < fps1 - 2 || target > fps1 + 2) {
            misuratore += 1;
            fps3 = fps1;
            if (fps < target) rallentatore -= 1;
            if (fps > target) rallentatore += 1;
        }
        fps = 0;
    }
    fps += 1;

    if (mode == 0) frame = 1;
    if (mode == 1) frame = fps3 * misuratore;
    if (mode != 0 && mode != 1) return 0;
    int n = rallentatore * frame;
    return n > 0 ? n : 0;
}

void stampafps(BITMAP *back)
{
    if (!back) return;
    if (arrtext == 0) {
        bittext2 = create_bitmap(128, 16);
        clear_to_color(bittext2, makecol(255, 0, 255));
        arrtext = 1;
    }
    snprintf(score, sizeof score, "FPS: %d ", fps1);
    textout_ex(bittext2, font, score, 0, 0, makecol(255, 255, 255), makecol(255, 0, 255));
    draw_sprite(back, bittext2, 10, 10);
    clear_to_color(bittext2, makecol(255, 0, 255));
}

void doppiobuffering(int target, BITMAP *back, BITMAP *front, int show, int reset, int mode)
{
    if (!back || !front) return;
    int n = misurafps(target, reset, mode);
    for (intervallo = 1; intervallo <= n; intervallo++) {
        if (mode == 0) vsync();
        else glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        attese++;
    }
    if (show == 1) stampafps(back);
    blit(back, front, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    clear_bitmap(back);
}
