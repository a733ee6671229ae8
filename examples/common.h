// What every example shares: its command line, the start-up on the OpenGL presentation,
// and the end of each frame (Escape, or the --shot picture of one frame).
#pragma once

#include <allegro.h>

// What the command line asked for.
struct argomenti {
    const char *shot = nullptr;  // PNG to write at frame `frame`, null for none
    int frame = 0;               // number of the frame to save, 0 = the first
    const char *file = nullptr;  // the one optional file argument, for examples that take one
};

// Reads the command line of the example `nome` into a. Returns -1 to go on, else the
// status to end with: 0 after --help, 2 after a one-line error on stderr.
int leggi_argomenti(int argc, char **argv, const char *nome, const char *uso, bool con_file,
                    argomenti *a);

// Starts Allegro, the keyboard, 32-bit colour, buf and gl and the 640x480 OpenGL window
// titled nome. 0 when all is up, else 1 after naming the failed step with allegro_message.
int avvia(const char *nome);

// Ends the program on a failure: "nome: what" through allegro_message, then status 1.
int fallisci(const char *what);

// Called once per frame on the finished picture, before it is presented: true when the
// loop must end (Escape held, or frame n is the --shot frame, which is then saved as PNG).
bool fine_quadro(int n, BITMAP *quadro);

// Closes Allegro and gives the status to return from main: 0, or 1 when the PNG failed.
int chiudi(void);

// Saves the 640x480 picture as a 24-bit PNG; 0 on success.
int salva_png(const char *path, BITMAP *picture);
