/* Starts a program that prints "NAME: showing" once its window shows a frame, waits for that
   line, prints the colour of pixel (x, y) of the window titled NAME as RRGGBB, and ends the
   program. usage: window_pixel NAME X Y PROGRAM [ARGS...]; status 0 when a colour was read. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* The viewable top-level window titled name, or 0. */
static Window find_window(Display *d, const char *name)
{
    Window root, parent, *kids = NULL, found = 0;
    unsigned n = 0, i;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    for (i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        char *title = NULL;
        if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && XFetchName(d, kids[i], &title) &&
            title && strcmp(title, name) == 0)
            found = kids[i];
        if (title) XFree(title);
    }
    if (kids) XFree(kids);
    return found;
}

int main(int argc, char **argv)
{
    int out[2], status = 1;
    char line[256], want[128];
    pid_t pid;
    FILE *from;
    if (argc < 5) return fprintf(stderr, "usage: window_pixel NAME X Y PROGRAM [ARGS...]\n"), 2;
    snprintf(want, sizeof want, "%s: showing", argv[1]);
    if (pipe(out) != 0 || (pid = fork()) < 0) return perror("window_pixel"), 2;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execv(argv[4], argv + 4);
        _exit(127);
    }
    close(out[1]);
    from = fdopen(out[0], "r");
    while (fgets(line, sizeof line, from))
        if (strncmp(line, want, strlen(want)) == 0) {
            Display *d = XOpenDisplay(NULL);
            Window w = d ? find_window(d, argv[1]) : 0;
            XImage *image = w ? XGetImage(d, w, atoi(argv[2]), atoi(argv[3]), 1, 1, AllPlanes, ZPixmap) : NULL;
            if (image) {
                printf("%06lx\n", XGetPixel(image, 0, 0) & 0xFFFFFF);
                XDestroyImage(image);
                status = 0;
            } else {
                fprintf(stderr, "window_pixel: no window titled %s\n", argv[1]);
            }
            if (d) XCloseDisplay(d);
            break;
        }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    return status;
}
