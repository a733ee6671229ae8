// The window module's state and pure steps, for window/window.cpp and its own tests; not installed.
#pragma once

#include <allegro.h>

namespace game_window {

// The most memory a window may take, bytes: its frame bitmaps, textures and OpenGL buffers.
const long long LARGEST_WINDOW_BYTES = 512LL << 20;

// What a window_w x window_h window showing a frame_w x frame_h frame takes: the window's front,
// back and depth buffers; the frame, the shown copy and the frame texture (four bytes a pixel each).
inline long long window_bytes(int frame_w, int frame_h, int window_w, int window_h)
{
    return (long long)window_w * window_h * 4 * 3 + (long long)frame_w * frame_h * 4 * 3;
}

// The frame pixel that window pixel (wx, wy) shows when a frame_w x frame_h frame is shown on
// the area at (ax, ay), aw x ah (window pixels, row 0 at the top): true with *fx, *fy set; false,
// both -1, outside the area or for an empty one.
bool frame_pixel_at(int wx, int wy, int ax, int ay, int aw, int ah, int frame_w, int frame_h, int *fx, int *fy);

// The open window's state.
struct window_module_state {
    BITMAP *frame = nullptr;          // the frame the game draws into, 32-bit
    int scaling = 0;                  // the frame_scaling show_frame uses
    bool full_screen_key = true;      // Alt+Enter switches full screen
    bool enter_held = false;          // Alt+Enter was down at the last frame (a switch a press)
    int mouse_w = 0, mouse_h = 0;     // the window size Allegro's mouse range was last set for
};
extern window_module_state open_game;

}  // namespace game_window
