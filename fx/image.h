// Pictures from files: PNG, JPEG and the other formats listed below, read into 32-bit bitmaps that
// keep their alpha, and the colour-keyed form that sprite and collisione take.
//
// The bitmaps these routines make are 32-bit memory bitmaps whose every pixel is
// makeacol32(r, g, b, a): alpha in the top byte (geta32 gives it, 0 transparent to 255 opaque),
// the colours in Allegro's 32-bit layout as it stands when the routine is called (red is in the
// low byte with no graphics mode and under AllegroGL, in the high byte after a plain X11 mode:
// load after setting the mode). They belong to the caller, who frees them with destroy_bitmap.
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The largest picture read, in pixels a side.
#define IMAGE_LARGEST_SIDE 8192

// Reads the picture file at path: PNG (any depth, with alpha, palette transparency or none;
// chunk CRCs and the data's Adler-32 checked), JPEG (baseline or progressive, colour or grey;
// CMYK refused by name), BMP (the kinds below), GIF (its first frame), TGA or binary PPM and PGM
// (8 bits a sample). Pixels without an alpha of their own get 255; palette indices past a file's
// palette read opaque black; 16-bit samples become v / 257. Each file's header is
// checked before it is decoded, and a file holding fewer bytes than its header implies is
// refused. Memory: beside the file's bytes, a decode takes at most the bitmap's 4 bytes a pixel
// plus the decoder's own, 8 more a pixel for an interlaced 16-bit PNG, 6 for a progressive JPEG,
// 4 for BMP, TGA, PPM and PGM, and 16 MB; with both sides at most IMAGE_LARGEST_SIDE that is
// known from the header before anything is allocated for the pixels. Null when Allegro is not
// started, the file is missing, not a regular file, in none of these formats, damaged, cut
// short or larger than IMAGE_LARGEST_SIDE a side, or memory runs out, with toolkit_error
// (present/error.h) then one line "cannot load PATH: what is wrong".
// The BMPs read: uncompressed, bottom-up or top-down, with an OS/2 (12-byte) header at 1, 4, 8 or
// 24 bits, or a Windows header of 40, 52, 56, 108 (V4) or 124 (V5) bytes at 1, 4, 8, 16, 24 or 32
// bits, with or without bit fields (16 and 32 bits; each colour one run of at most 8 bits; a
// 40-byte header that says bit fields but has no room for them, as ImageMagick writes 16 bits, is
// read as 5-5-5). A 32-bit picture without bit fields takes its top byte as alpha unless it is 0
// everywhere. Refused, the line saying which: run-length (RLE4, RLE8) and any other compression
// (embedded JPEG or PNG among them), OS/2 2.x headers (16 and 64 bytes), wider bit fields, other
// depths.
NUVOLAGL_API BITMAP *load_image(const char *path);

// The same from size bytes at bytes (which stay the caller's); name stands for the file in
// toolkit_error's line. Null for null bytes or name, as for a bad file.
NUVOLAGL_API BITMAP *load_image_memory(const void *bytes, size_t size, const char *name);

// A new 32-bit bitmap of image's size in the colour-keyed form sprite and collisione take: each
// pixel whose alpha is below threshold (0 to 256: 0 keeps every pixel, 256 none) becomes the mask
// colour 0xFF00FF (MASK_COLOR_32); every other keeps its colour with the top byte 0. A kept
// pixel that is exactly the mask colour (255, 0, 255) becomes (255, 0, 254), so that what was
// drawn stays drawn. image must be a 32-bit bitmap as load_image makes, and stays the caller's.
// Null, with toolkit_error set, for a null image, one not 32 bits deep, a threshold outside 0 to
// 256, or no memory.
NUVOLAGL_API BITMAP *alpha_to_mask(BITMAP *image, int threshold);

#ifdef __cplusplus
}
#endif
