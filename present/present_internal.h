// The presentation's state and pure steps, for present/'s own files, the tests and the
// benchmarks; not installed. Pixels are 32-bit; a "texel row" j of the kept texture source
// GLbmp2 is its memory row j (bottom picture row first, the way OpenGL counts rows).
// One section per file of present/, in the order a frame goes through them.
#pragma once

#include <allegro.h>
#include <alleggl.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace presentation {

// The most memory a window may take, bytes: its frame bitmaps, textures and OpenGL buffers.
const long long LARGEST_WINDOW_BYTES = 512LL << 20;
// How long an ending program waits for preload_opengl's helper before it ends the process at once.
const int PRELOAD_EXIT_WAIT_MS = 30000;
// What a w x h mode takes: the window's front, back and depth buffers, four bytes a pixel each.
inline long long mode_bytes(int w, int h) { return (long long)w * h * 4 * 3; }


// ---- present.cpp: gfxGL, renderGL, the quad way and the choice between ways ----

// renderGL's state: the latest presentation size, the texture source made on the first call
// (rows stored bottom first through line[]; it holds the latest frame's source) and one texture
// of its size kept for the whole run.
extern int GLw;
extern int GLh;
extern int GLcr_bmp;
extern BITMAP *GLbmp2;
extern GLuint GLtex;

// How GLbmp2's 32-bit pixels read as bytes: GL_RGBA or GL_BGRA, set on renderGL's first call.
extern GLenum pixel_format;

// The way a view checked from now on takes when both ways show the same pixels: the one
// measured cheaper over its first frames (the default), or one set by a test or benchmark. A new mode
// (gfxGL) checks views afresh.
enum class drawing_way { measured, quad, transfer };
extern drawing_way way_for_new_views;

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

// Which texel each window pixel shows, when the view's drawn pixels are one rectangle whose
// texel column follows from the pixel's column alone and the texel row from its row alone.
struct pixel_map {
    int x0 = 0, y0 = 0, w = 0, h = 0;  // the rectangle drawn, window pixels from the bottom left
    std::vector<int> column;           // texel column for each of its w columns
    std::vector<int> row;              // texel row for each of its h rows (bottom first)
};

// A view checked once by drawing probes offscreen. With its blend weight, level 1 blended into
// level 0 and drawn from the nearest texel shows the very same pixels as the mipmaps (-1: the
// view keeps the mipmaps). When the probe also shows which texel each pixel comes from, the
// window image can be made here, kept in a texture and drawn 1:1 at the quad's place and depth
// (the transfer way); that way is taken when it proved identical and its frames, timed against
// the quad's turn about over the view's first frames, cost this OpenGL less.
struct checked_view {
    float tx, ty, tz;  // the quad's move, OpenGL units
    GLint vp[4];       // the viewport, window pixels
    int weight;        // blend weight 0..256, -1: keeps the mipmaps
    bool transfer;     // drawn by the window image
    pixel_map map;     // which texel each window pixel shows
    uint32_t alpha;    // the alpha the quad's fragments carry, 0..255
    view_choice choice;
    int trials;        // frames timed so far to choose the way, taken turn about
};
const int TRIALS_EACH_WAY = 8;

// The views checked in this mode, in the order first seen (at most 8 a mode).
extern std::vector<checked_view> checked_views;

// The view checked with these figures, or null when it has not been checked.
const checked_view *find_checked(float tx, float ty, float tz, const GLint vp[4]);

// The ways the texture is filtered: as AllegroGL's textures (every level, made by OpenGL);
// levels 0 and 1 only, level 1 made here; or level 0 with level 1 blended in, nearest texel.
enum texture_form { WHOLE_CHAIN = 1000, TWO_LEVELS = 1, BLENDED = 0 };

// Sets the bound texture's filtering for a form.
void set_filtering(texture_form f);

// The same on whatever texture is bound, in any context, remembering nothing.
void apply_filtering(texture_form f);

// A texture made as renderGL's persistent one: w x h, internal format GL_RGBA8 with alpha read
// as 1 when swizzle, else GL_RGB8; level 1 allocated too when two_levels. Leaves nothing bound.
GLuint make_frame_texture(int w, int h, GLint internal_format, bool swizzle, bool two_levels);

// The fixed-function state a mode sets once (lighting, colour material, depth test) and the
// state renderGL sets on every call but the texture bound, for a context of renderGL's own.
void set_mode_state(void);
void set_drawing_state(void);

// Uploads pixels (GLbmp2's size, rows as OpenGL counts them) as level 0 of the bound texture,
// and level 1 too when given.
void upload(const void *pixels, const void *level1);

// Pixel rows packed tight, four-byte aligned, both ways; callers save the caller's settings first.
void tight_pixel_rows(void);

// The projection and the quad's move (OpenGL units) and turns (degrees).
void set_view(float tx, float ty, float tz, float rx, float ry, float rz);

// The quad with the bound texture, in the view set.
void draw_quad(void);

// renderGL's OpenGL state, set on every call before drawing; leaves GLtex bound.
void set_render_state(void);

// ---- mipmap.cpp: the mipmap levels and the probe's reading, pure steps ----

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

// The map the probe's texel names show; false when they do not form one as above.
bool map_from_probe(const probe &p, int W, int H, pixel_map &out);

// The map's window image of a W x H texture source (texel_rows[j]: texel row j), each texel
// blended toward its level-1 texel by weight/256 and drawn from the nearest texel, with the top
// byte of every pixel set to alpha: rows first_row to end_row - 1 of the m.w x m.h image
// (bottom row first) into out, which points at the image's row 0.
void compose(const pixel_map &m, const uint32_t *const *texel_rows, int W, int H, int weight, uint32_t alpha,
             uint32_t *out, int first_row, int end_row);

// ---- probe.cpp: drawing probes offscreen and reading them back, on a context of their own ----

// What a texture of renderGL's is like, for a probe: W x H texels of GLbmp2's bytes, its
// internal format, whether alpha is swizzled to 1 and whether it has level 1 only; and whether
// this OpenGL has framebuffer objects (as AllegroGL found when the mode was set).
struct texture_kind {
    int W = 0, H = 0;
    GLint internal_format = GL_RGB8;
    bool swizzle = false;
    bool two_levels = false;
    bool framebuffers = false;
};

// What renderGL's persistent texture is like, once it is made (present.cpp).
texture_kind frame_texture_kind(void);

// True when this OpenGL makes mipmap level 1 of a W x H texture of that kind as make_level1
// does, byte for byte (colours only for GL_RGB8); false for odd sides. Draws on the context
// current, leaves its texture binding as it was.
bool level1_as_opengl_makes_it(const texture_kind &k);

// Checks a view facing the viewer (v's move and viewport) with probes drawn offscreen on the
// context current, into a texture of its own of kind k: sets v.weight, the blend weight that
// explains the mipmapped texture's pixels (kept only when the blended texture then shows the
// whole frame the same, border included), v.map and v.alpha, and v.choice.transfer_identical
// when the window image made here and transferred shows the same colours and depths.
void check_view(checked_view &v, const texture_kind &k);

// The checks of a mode, made on a helper thread with an OpenGL context and X connection of its
// own, so that the frames shown meanwhile wait for none of the shaders they compile. A job:
// level 1 against this OpenGL's (when check_level1), then the view (when check_a_view and
// level 1 is the same or was known to be).
struct check_job {
    texture_kind kind;
    bool check_level1 = false;
    bool check_a_view = false;
    checked_view view{};
};
struct check_outcome {
    bool helper_ran = false;      // false: no helper context could be made; nothing was checked
    bool level1_checked = false;  // level 1 was compared: level1_same tells the answer
    bool level1_same = false;
    bool view_checked = false;  // with check_a_view: view holds the result
    checked_view view{};
};

// Starts job on the helper for the context current on this thread (its screen and framebuffer
// configuration); false when a job still runs or no helper thread could be started.
bool start_checks(const check_job &job);

// True while a job runs or its outcome is not taken.
bool checks_pending(void);

// The outcome of the latest job once it is done, taken once: true and *out set; false while it runs.
bool take_checks(check_outcome *out);

// Waits until the latest job is done (its outcome is left to take); at once when none runs.
void wait_for_checks(void);

// ---- window_image.cpp: the kept window image, and doublebuffering's pass ----

// The window image of the view last shown by transfer, kept in a texture of its own that is
// drawn 1:1 from the nearest texel. It is made from GLbmp2, and a frame makes again only the
// rows made from texel rows of GLbmp2 that changed since.
struct kept_image {
    int view = -1;                 // the checked view whose image it holds (index); -1: none
    GLuint texture = 0;            // OpenGL texture name, 0: none yet
    int w = 0, h = 0;              // the texture's size, texels
    std::vector<uint32_t> pixels;  // the image, w x h, bottom row first
    std::vector<char> stale;       // for each texel row of GLbmp2: changed since the image was made
};
extern kept_image kept;

// Makes the kept texture m.w x m.h and nearest-filtered, its contents undefined; leaves GLtex bound.
void size_kept_texture(const pixel_map &m);

// Uploads rows first to end - 1 of the kept image into its texture; leaves GLtex bound.
void upload_kept_rows(int first, int end);

// Draws the kept image onto the frame in the checked view, set as the caller has it: the quad
// itself, with the image's own pixel as the texel for each window pixel, so that the image lies
// at the quad's place and depth as the quad's fragments would. With keep_depth false the depth
// is tested but not written.
void draw_kept(const checked_view &v, bool keep_depth);

// The same with an image in texture, for a probe.
void draw_image(const checked_view &v, GLuint texture, bool keep_depth);

// Texel row j of a texture source of W x H texels lying in one block, bottom row first.
std::vector<const uint32_t *> rows_of_block(const uint32_t *texels, int W, int H);

// Makes GLbmp2 the texture source of this frame: source 1:1 or stretched to it. A source that is
// the texture source as it is, row for row, is compared with GLbmp2 row by row and only rows that
// differ are copied, so that the kept image's stale rows are the changed ones; with staging
// given, each source row is also copied there and then cleared, in the same pass.
void take_texture_source(BITMAP *source, bool as_it_is, BITMAP *staging);

// Brings the kept image of checked view vi up to date with GLbmp2, making again only the window
// rows made from a pair of texel rows with a stale row (level 1 blends each pair), and draws it.
void show_kept(int vi, bool keep_depth);

// doublebuffering's work in one go, when its view has been checked and goes by the window image
// and frame and staging are distinct whole 640x480 32-bit memory bitmaps: shows frame as
// renderGL would, keeps it in staging, clears the OpenGL buffers and frame. Frame is read once:
// compared with the latest source, copied into staging and cleared in one pass. False, with
// nothing done, otherwise.
bool show_and_clear(BITMAP *frame, BITMAP *staging);

// True when frame (buf) is black and staging (gl) holds something other than the latest frame
// shown from it, both whole 640x480 32-bit memory bitmaps: something wrote into gl since
// (pace_frame's copy) and doublebuffering would show black over it.
bool written_since_shown(BITMAP *frame, BITMAP *staging);

// ---- present_frame.cpp: present_frame, the window's size and full screen ----

// A rectangle of a frame, pixels, row 0 at the top.
struct rectangle {
    int x = 0, y = 0, w = 0, h = 0;
};
inline bool operator==(const rectangle &a, const rectangle &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The side of the square blocks show_frame compares, pixels, and the most rectangles it shows a
// frame through (more are merged into fewer).
const int CHANGE_BLOCK = 16;
const int MOST_RECTANGLES = 8;

// Compares frame with shown (w x h each, 32-bit memory bitmaps, rows wherever line[] puts them)
// in block x block blocks, copies the blocks that differ into shown, and gives in out rectangles
// that cover every block copied, merged by merge_rectangles into at most most. Empty: nothing
// changed. Pure memory work, no OpenGL.
void changed_rectangles(BITMAP *frame, BITMAP *shown, int block, int most, std::vector<rectangle> &out);

// Merges rectangles whose bounding box wastes no pixel (overlapping or touching edge to edge),
// then, while there are more than most, the pair whose bounding box adds the fewest pixels.
void merge_rectangles(std::vector<rectangle> &r, int most);

// How the window keeps what it shows from frame to frame, as the driver promises it:
// buffer_age: swaps, and the driver tells how many frames old the back buffer is;
// copy_sub_buffer: never swaps; rectangles drawn into the back buffer are copied onto the window;
// whole_frames: neither: every frame that changed is drawn whole and swapped.
enum class keeping { buffer_age, copy_sub_buffer, whole_frames };

// How the rectangles go into the back buffer: a texture updated in them and quads over them, or a
// 1:1 pixel transfer; measured: each taken turn about over a window's first frames (drawn whole,
// TRIALS_EACH_WAY each) and the cheaper kept.
enum class window_way { measured, quad, transfer };

// Seams for tests and benchmarks, read by a window's first show_frame: the way to draw, whole frames only, and
// the side of the blocks compared (CHANGE_BLOCK unless set).
extern window_way way_for_windows;
extern bool only_whole_frames;
extern int block_for_windows;

// The frames a buffer age may go back over before a whole frame is drawn instead.
const int AGE_HISTORY = 4;

// Set by renderGL, doublebuffering and clear_gl_frame, which draw in the mode; read and reset by
// present_frame: what the window shows is no longer its copy.
extern bool drawn_elsewhere;

// Where a frame_w x frame_h frame lands in a window_w x window_h window by a frame_scaling: the
// picture's top left corner and size, window pixels, row 0 at the top; the whole factors of the
// nearest step (at least 1); exact when the picture is that step itself (no linear step).
struct placement {
    int x = 0, y = 0, w = 0, h = 0;
    int factor_x = 1, factor_y = 1;
    bool exact = true;
};
placement place_frame(int frame_w, int frame_h, int window_w, int window_h, int scaling);

// present_frame's state for the open window.
struct window_state {
    BITMAP *shown = nullptr;               // what the window shows, rows bottom first in memory
    std::vector<rectangle> changed;        // this frame's changed rectangles
    std::vector<rectangle> history[AGE_HISTORY];  // buffer age: the changes of the frames before, latest first
    int history_frames = 0;                // how many of those are known
    bool started = false;                  // the first show_frame has chosen how to keep the window
    keeping keep = keeping::whole_frames;  // chosen then
    bool kept = false;                     // the window shows shown as of the last frame (false: draw whole)
    bool transfer = false;                 // the way chosen: pixel transfer (else texture and quads)
    int trials = 0;                        // whole frames timed so far to choose the way, turn about
    double quad_us = 0, transfer_us = 0;   // the least each way took over those, microseconds
    int block = CHANGE_BLOCK;              // the side of the blocks compared, pixels
    GLuint texture = 0;                    // the frame texture (GL_RGBA8), shown's layout
    GLuint scaled = 0;                     // the nearest step of a two-step scaling (GL_RGBA8, linear)
    int scaled_w = 0, scaled_h = 0;        // its size, texels
    int scaling = 0;                       // the frame_scaling of the latest frame
    placement area;                        // where the latest frame went
    bool full_screen = false;              // moved and sized as the screen by present_full_screen
    int windowed_x = 0, windowed_y = 0, windowed_w = 0, windowed_h = 0;  // its place and size before
    bool resized = false;                  // a new size seen: one swap makes the driver take it
    Display *events = nullptr;             // a connection of our own for the window's Expose and ConfigureNotify
    Window window = 0;                     // the window, as Allegro has it
    int window_w = 0, window_h = 0;        // its latest size, pixels (0: the mode's)
    long long whole = 0, partial = 0, idle = 0;  // frames drawn whole, in part, not at all (for tests)
};
extern window_state shown_window;

// ---- two_threads.cpp: the helper thread ----

// Runs work(first, end) over bands of [0, n) on this thread and a helper thread, each taking
// the next band in turn until none is left; returns when all are done.
void in_two(int n, const std::function<void(int, int)> &work);

}  // namespace presentation
