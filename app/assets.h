// The demo's two pictures, read from files that may be anything: each file's structure is
// checked before a loader reads it, so a bad file ends in a reason instead of a crash.
#pragma once

#include <allegro.h>

#include "fx/image.h"

#include <string>

namespace assets {

// The largest sprite bitmap taken from a data file, and the largest background picture, in pixels a side.
const int LARGEST_SPRITE = 4096;
const int LARGEST_PICTURE = IMAGE_LARGEST_SIDE;

// Whether the data file at path would load: everything load_sprite_file checks before Allegro's
// loader reads it. False with why filled as load_sprite_file fills it.
bool sprite_file_sound(const char *path, std::string *why);

// Whether the file at path is there, readable and a BMP at all, from its bytes alone (no Allegro
// needed). False with why filled as load_background fills it.
bool background_found(const char *path, std::string *why);
// Whether the picture at path would load as the background: it is loaded and freed. False with
// why filled as load_background fills it.
bool background_sound(const char *path, std::string *why);

// Loads the Allegro data file at path, whose object 0 must be a bitmap: plain, or packed as a
// whole (dat -c2) and unpacking to at most 65 MB, walked as it unpacks. Object 0 comes back as a
// 32-bit bitmap (15, 16 and 24-bit ones are converted).
// Null when the file cannot be used; why then holds "cannot load PATH: what is wrong".
DATAFILE *load_sprite_file(const char *path, std::string *why);

// Loads the BMP picture at path as an opaque 32-bit bitmap at least 640x480, through the
// toolkit's picture loader (load_image_memory, which reads the BMPs fx/image.h lists). A picture
// with a colour table also sets palette (which may be null). Null with why filled on failure:
// "cannot load PATH: what is wrong", or "cannot use PATH: ..." for a picture too small.
BITMAP *load_background(const char *path, RGB *palette, std::string *why);

// What is wrong with the structure of a data file, given its bytes once unpacked (starting with
// "ALL."), or "" when it is sound for Allegro's loader and object 0 is a usable bitmap.
std::string datafile_fault(const unsigned char *bytes, size_t size);

}  // namespace assets
