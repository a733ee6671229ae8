// The demo's back buffer and staging bitmap, which doublebuffering shows. This file is the static
// archive's one object beside the rest of the library, linked in only when a program defines no
// buf and gl of its own; a program that never calls doublebuffering keeps its own globals.
#include "present/present.h"

BITMAP *buf = nullptr;
BITMAP *gl = nullptr;
