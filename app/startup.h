// The start-up the demo and the examples share: Allegro, the keyboard, 32-bit colour, the
// frame bitmaps buf and gl and the 640x480 OpenGL display; and how a failure is told.
#pragma once

#include <allegro.h>

#include <string>

namespace startup {

// Says "program: what" on stderr at once and gives 1, the status to end with. The display
// mode is left first. When stderr is no terminal (a program started from a desktop launcher)
// and a display is there, the line is also shown in an xmessage window that closes by itself
// after DIALOG_SECONDS; it is started on its own and never waited for.
int fail(const char *program, const char *what);
const int DIALOG_SECONDS = 15;

// Starts everything in the demo's order, the window titled program: Allegro, the keyboard,
// colour depth 32, palette (when not null), buf and gl made and cleared, then gfxGL(640, 480,
// fullscreen, 32). Before the window opens, files_sound (when not null) checks what the program
// will load after it: false, with why filled, ends the start there, so that a bad file is told
// without a window opening first. 0 when all is up, else 1 after fail() has named the failed step.
int start(const char *program, int fullscreen, RGB *palette, bool (*files_sound)(std::string *why) = nullptr);

// True once SIGINT or SIGTERM has come since start(): the frame loop then ends as on Escape.
// Allegro's own handler for them shuts Allegro down inside the handler, which hangs when the
// signal lands in malloc; a successful start() puts this flag in its place, and a second signal ends the
// program at once.
bool stop_asked(void);

// Saves a picture as a 24-bit PNG (a 32-bit one would take the unused top byte as alpha); 0 on success.
int save_opaque_png(const char *path, BITMAP *picture);

// Prints "program: text" on stdout at once: the signals a frame loop gives to whoever drives it.
void announce(const char *program, const char *text);

// Parses a whole decimal number from 0 to 1000000; false on anything else.
bool frame_number(const char *s, int *out);

}  // namespace startup
