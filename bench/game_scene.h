/* The game scene of bench_game, the same for every program that draws it (the toolkit's, SDL2's,
   Allegro 5's): an 800x600 sky picture made once, a HUD (a bar and the score, which changes once a
   second at 60 fps) and five 48x48 sprites with alpha moving every frame on a path fixed by the
   frame number, so that every program shows the same picture at the same frame. Plain C. */
#ifndef NUVOLAGL_BENCH_GAME_SCENE_H
#define NUVOLAGL_BENCH_GAME_SCENE_H

enum {
    GAME_W = 800,
    GAME_H = 600,
    GAME_RATE = 60,    /* frames a second the scene is played at */
    GAME_SPRITES = 5,
    GAME_SPRITE_SIDE = 48,
    GAME_BAR_X = 20, GAME_BAR_Y = 568, GAME_BAR_W = 204, GAME_BAR_H = 16,  /* the bar's frame */
    GAME_FILL_X = 22, GAME_FILL_Y = 570, GAME_FILL_W = 150, GAME_FILL_H = 12,  /* its filling */
    GAME_SCORE_X = 680, GAME_SCORE_Y = 20,  /* "SCORE 000120", 8x8 font */
    GAME_FPS_X = 10, GAME_FPS_Y = 10, GAME_FPS_W = 128, GAME_FPS_H = 16  /* the toolkit's FPS counter */
};

/* The sky's colour at (x, y): a vertical gradient with a slight drift across. */
static inline void game_sky(int x, int y, int *r, int *g, int *b)
{
    *r = 40 + y * 80 / GAME_H + x * 20 / GAME_W;
    *g = 90 + y * 100 / GAME_H;
    *b = 220 - y * 60 / GAME_H + x * 15 / GAME_W;
}

/* Sprite i's pixel (x, y), 0 to 47: a ring around a lighter disc, see-through (all zero) outside. */
static inline void game_sprite_pixel(int i, int x, int y, int *r, int *g, int *b, int *a)
{
    static const int base[GAME_SPRITES][3] = {{230, 60, 50}, {250, 200, 40}, {60, 200, 90}, {200, 80, 220}, {240, 240, 240}};
    int dx = 2 * x + 1 - GAME_SPRITE_SIDE, dy = 2 * y + 1 - GAME_SPRITE_SIDE, d2 = dx * dx + dy * dy;
    if (d2 > 44 * 44) {
        *r = *g = *b = *a = 0;
        return;
    }
    int light = d2 < 28 * 28 ? 1 : 0;
    *r = light ? (base[i][0] + 255) / 2 : base[i][0];
    *g = light ? (base[i][1] + 255) / 2 : base[i][1];
    *b = light ? (base[i][2] + 255) / 2 : base[i][2];
    *a = 255;
}

/* v bounced between 0 and span: a triangle wave. */
static inline int game_bounce(int v, int span)
{
    v %= 2 * span;
    return v <= span ? v : 2 * span - v;
}

/* Sprite i's top-left corner at frame n. */
static inline void game_sprite_place(int i, int n, int *x, int *y)
{
    *x = game_bounce(37 + i * 113 + n * (3 + i), GAME_W - GAME_SPRITE_SIDE);
    *y = game_bounce(71 + i * 89 + n * (2 + i % 3), GAME_H - GAME_SPRITE_SIDE - 40);
}

/* The score shown at frame n: ten points a second. */
static inline int game_score(int n)
{
    return n / GAME_RATE * 10;
}

#endif
