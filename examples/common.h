// What every example shares: its command line, a failure's one line, and the end of each frame
// (Escape, or the --shot picture of one frame). The window and the frame are open_window's and
// show_frame's (present/present.h), called by each example itself.
#pragma once

#include <allegro.h>

// What the command line asked for.
struct example_args {
    const char *shot = nullptr;  // PNG to write at frame `frame`, null for none
    int frame = 0;               // number of the frame to save, 0 = the first
    const char *file = nullptr;  // the one optional file argument, for examples that take one
};

// Reads the command line of the example `name` into args; file_argument is how --help shows its
// one optional file argument (music: "FILE.mp3|.ogg|.wav"), null for an example that takes none.
// Returns -1 to go on, else the status to end with: 0 after --version or --help, 2 after a
// one-line error on stderr.
int read_arguments(int argc, char **argv, const char *name, const char *usage, const char *file_argument,
                   example_args *args);

// Ends the program on a failure: the window closed if one is open, "name: what" on stderr at once,
// then status 1 to return.
int fail(const char *what);

// Called once per frame on the finished frame, before show_frame: true when the loop must end
// (Escape held, or frame n is the --shot frame, which is then saved as PNG). The call after the
// first frame has been shown prints "name: frame loop running" on stdout.
bool end_of_frame(int n, BITMAP *frame);

// The status to return from main: 0, or 1 when the PNG could not be written.
int exit_status(void);
