// The demo's back buffer and staging bitmap, which doublebuffering shows. From the static
// library this file is linked in only when a program calls doublebuffering and defines no buf
// and gl of its own; a program that never calls doublebuffering keeps its own globals.
#include "present/present.h"

BITMAP *buf = nullptr;
BITMAP *gl = nullptr;
