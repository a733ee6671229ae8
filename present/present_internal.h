// The presentation's state and pure steps, for present/'s own files, the tests and the
// benchmarks; not installed. Pixels are 32-bit; a "texel row" j of the kept texture source
// GLbmp2 is its memory row j (bottom picture row first, the way OpenGL counts rows).
#pragma once

#include <allegro.h>
#include <alleggl.h>

#include <cstdint>
#include <vector>

namespace presentation {

// renderGL's state: the latest presentation size, the texture source made on the first call
// (rows stored bottom first through line[]; it holds the latest frame's source) and one texture
// of its size kept for the whole run.
extern int GLw;
extern int GLh;
extern int GLcr_bmp;
extern BITMAP *GLbmp2;
extern GLuint GLtex;

// Mipmap level 1 of a w x h block (w, h even): each texel the midpoint of its 2x2 block,
// filtered along the row and then across the two rows, rounding halves up.
void make_level1(const uint32_t *src, int w, int h, std::vector<uint32_t> &out);

// Each texel of a w x h block (w, h even) blended toward its level-1 texel by weight/256, byte
// by byte: (a * (256 - weight) + b * weight + 128) >> 8, as a filter sampling both levels does.
void blend_levels(const uint32_t *src, int w, int h, int weight, std::vector<uint32_t> &out);

// The same for one pair of rows r0, r1 (w texels each) into d0, d1, each result then ANDed with
// keep_bits and ORed with set_bits.
void blend_row_pair(const uint32_t *r0, const uint32_t *r1, int w, int weight, uint32_t keep_bits, uint32_t set_bits,
                    uint32_t *d0, uint32_t *d1);

// What an offscreen probe of one view shows, as glReadPixels gives GL_RGBA bytes (red in the
// low byte), fw x fh pixels bottom row first. texel_names: the quad drawn from the nearest
// texel of a texture whose texel (i, j) holds (i | j << 12) + 1 (0: no texel drawn there).
// shown: a picture (texels in the same byte order) drawn with the mipmapped texture.
struct probe {
    int fw = 0, fh = 0;
    std::vector<uint32_t> texel_names;
    std::vector<uint32_t> shown;
};

// The lowest blend weight 0..256 with which every pixel the probe shows is its texel of picture
// (W x H) blended toward that texel's level-1 texel (level1, W/2 x H/2); -1 when none does.
int weight_explaining(const probe &p, const uint32_t *picture, const uint32_t *level1, int W, int H);

// Which texel each window pixel shows, when the view's drawn pixels are one rectangle whose
// texel column follows from the pixel's column alone and the texel row from its row alone.
struct pixel_map {
    int x0 = 0, y0 = 0, w = 0, h = 0;  // the rectangle drawn, window pixels from the bottom left
    std::vector<int> column;           // texel column for each of its w columns
    std::vector<int> row;              // texel row for each of its h rows (bottom first)
};

// The map the probe's texel names show; false when they do not form one as above.
bool map_from_probe(const probe &p, int W, int H, pixel_map &out);

// The map's window image of a W x H texture source (texel_rows[j]: texel row j), each texel
// blended toward its level-1 texel by weight/256 and drawn from the nearest texel, with the top
// byte of every pixel set to alpha: rows first_row to end_row - 1 of the m.w x m.h image
// (bottom row first) into out, which points at the image's row 0.
void compose(const pixel_map &m, const uint32_t *const *texel_rows, int W, int H, int weight, uint32_t alpha,
             uint32_t *out, int first_row, int end_row);

// The way a view checked from now on takes when both ways show the same pixels: the one
// measured cheaper over its first frames (the default), or one set by a test or benchmark. A new mode
// (gfxGL) checks views afresh.
enum class drawing_way { measured, quad, transfer };
extern drawing_way way_for_new_views;

// doublebuffering's work in one go, when its view has been checked and goes by the window image
// and frame and staging are distinct whole 640x480 32-bit memory bitmaps: shows frame as
// renderGL would, keeps it in staging, clears the OpenGL buffers and frame. Frame is read once:
// compared with the latest source, copied into staging and cleared in one pass. False, with
// nothing done, otherwise.
bool show_and_clear(BITMAP *frame, BITMAP *staging);

// How renderGL draws a view facing the viewer that it has checked (the latest viewport's):
// weight -1 when it keeps the mipmaps; transfer_identical when the window image made here, kept
// in a texture of its own and drawn 1:1 at the quad's place, showed the same colours and depths
// offscreen (the "transfer" way, which makes again only rows whose source changed); the least
// microseconds a renderGL call with the swap took each way over the view's first frames, which
// take the two ways turn about (8 each), and the way chosen from them once those are done.
struct view_choice {
    bool checked = false;
    int weight = -1;
    bool transfer_identical = false;
    double quad_us = 0, transfer_us = 0;
    bool transfer = false;
};
view_choice choice_for_view(float tx, float ty, float tz);

// Clears the OpenGL colour and depth buffers once: doppiobuffering's mode-1 wait unit.
void clear_gl_frame(void);

}  // namespace presentation
