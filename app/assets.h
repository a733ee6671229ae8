// The demo's two pictures, read from files that may be anything: each file's structure is
// checked before a loader reads it, so a bad file ends in a reason instead of a crash.
#pragma once

#include <allegro.h>

#include <string>

namespace assets {

// The largest sprite bitmap taken from a data file, and the largest background picture, in pixels a side.
const int LARGEST_SPRITE = 4096;
const int LARGEST_PICTURE = 8192;

// Loads the Allegro data file at path, whose object 0 must be a bitmap: plain or packed as a
// whole (dat -c2). Object 0 comes back as a 32-bit bitmap (15, 16 and 24-bit ones are converted).
// Null when the file cannot be used; why then holds "cannot load PATH: what is wrong".
DATAFILE *load_sprite_file(const char *path, std::string *why);

// Loads the BMP picture at path as a 32-bit bitmap at least 640x480, with stb_image (any
// header version, bottom-up or top-down, 1 to 32 bits, uncompressed or bit fields). A picture
// with a colour table also sets palette (which may be null). Null with why filled on failure.
BITMAP *load_background(const char *path, RGB *palette, std::string *why);

// What is wrong with the structure of a data file, given its bytes once unpacked (starting with
// "ALL."), or "" when it is sound for Allegro's loader and object 0 is a usable bitmap.
std::string datafile_fault(const unsigned char *bytes, size_t size);

// What is wrong with a BMP file's header or size, or "" when stb_image may decode it; w and h
// receive the picture's size (h positive).
std::string bmp_fault(const unsigned char *bytes, size_t size, int *w, int *h);

}  // namespace assets
