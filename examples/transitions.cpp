// transitions: the three transitions in turn, looping: a cross-fade from the first picture
// to the second, a random-block dissolve from the second to a plain colour, and a column
// melt from the plain colour back to the first; each name is shown while it runs.
#include "examples/common.h"
#include "fx/transitions.h"
#include "present/present.h"

#include <cmath>

// Frames each screen holds still before the next transition, and the fade's alpha step.
static const int SOSTA = 30;
static const int PASSO_ALFA = 5;

// The first picture: warm diagonal bands with a row of light discs.
static BITMAP *prima(void)
{
    BITMAP *b = create_bitmap(640, 480);
    if (!b) return nullptr;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) putpixel(b, x, y, ((x + y) / 40) % 2 ? makecol(230, 120, 40) : makecol(170, 40, 30));
    for (int i = 0; i < 5; i++) circlefill(b, 80 + 120 * i, 240, 40, makecol(250, 220, 120));
    return b;
}

// The second picture: cool concentric rings around the centre.
static BITMAP *seconda(void)
{
    BITMAP *b = create_bitmap(640, 480);
    if (!b) return nullptr;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            int d = (int)std::sqrt(double((x - 320) * (x - 320) + (y - 240) * (y - 240)));
            putpixel(b, x, y, (d / 30) % 2 ? makecol(40, 90, 200) : makecol(60, 200, 190));
        }
    return b;
}

// Where the loop is: a transition running, or a screen held still (fermo) after one.
enum fase { DISSOLVENZA, FERMO_B, DISSOLVCAS, FERMO_TINTA, DISSOLVWORM, FERMO_A };

int main(int argc, char **argv)
{
    argomenti a;
    int r = leggi_argomenti(argc, argv, "transitions",
                            "Shows dissolvenza, dissolvcas and dissolvworm in turn, looping. Escape ends.",
                            false, &a);
    if (r >= 0) return r;
    if (avvia("transitions") != 0) return 1;

    BITMAP *pa = prima(), *pb = seconda(), *work = create_bitmap(640, 480);
    if (!pa || !pb || !work) return fallisci("cannot make the pictures: out of memory");
    const int tinta = makecol(20, 20, 20);  // the plain colour, standing for a null picture
    clear_bitmap(work);

    fase f = FERMO_A;
    int t = 0;  // frames into the current phase
    for (int n = 0;; n++, t++) {
        const char *nome = "";
        switch (f) {
        case DISSOLVENZA:  // alpha rises 0..255; the shown blend is the previous call's
            dissolvenza(work, buf, pa, 0, pb, 0, 640, 480, t * PASSO_ALFA > 255 ? 255 : t * PASSO_ALFA);
            nome = "dissolvenza: cross-fade";
            if (t * PASSO_ALFA > 255 + PASSO_ALFA) f = FERMO_B, t = -1;
            break;
        case FERMO_B:
            blit(pb, buf, 0, 0, 0, 0, 640, 480);
            if (t == SOSTA) f = DISSOLVCAS, t = -1;
            break;
        case DISSOLVCAS:  // 48x48 squares; the ending call shows nothing, so show the end here
            nome = "dissolvcas: random blocks";
            if (dissolvcas(work, buf, pb, 0, nullptr, tinta, 640, 480, 48)) {
                clear_to_color(buf, tinta);
                f = FERMO_TINTA, t = -1;
            }
            break;
        case FERMO_TINTA:
            clear_to_color(buf, tinta);
            if (t == SOSTA) f = DISSOLVWORM, t = -1;
            break;
        case DISSOLVWORM:  // 8-pixel columns, then 12 pixels a call
            nome = "dissolvworm: column melt";
            if (dissolvworm(work, buf, nullptr, tinta, pa, 0, 640, 480, 12, 8)) f = FERMO_A, t = -1;
            break;
        case FERMO_A:
            blit(pa, buf, 0, 0, 0, 0, 640, 480);
            if (t == SOSTA) f = DISSOLVENZA, t = -1;
            break;
        }
        if (nome[0]) {
            rectfill(buf, 0, 0, 639, 23, makecol(0, 0, 0));
            textout_ex(buf, font, nome, 10, 8, makecol(255, 255, 255), -1);
        }
        if (fine_quadro(n, buf)) break;
        doublebuffering();
    }
    destroy_bitmap(pa);
    destroy_bitmap(pb);
    destroy_bitmap(work);
    return chiudi();
}
END_OF_MAIN()
