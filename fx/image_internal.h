// The picture loader's pure steps: the BMP header as it is read here, the corrected copy handed
// to stb_image, the checks of PNG, PNM and TGA files before decoding, the memory a decode takes,
// and the checked decode with the size limit as a parameter. For fx/image.cpp, its
// tests and its fuzz entries only.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image {

// The largest file or memory block read, in bytes.
const long LARGEST_BYTES = 256L << 20;

// The most a decoder keeps beside what grows with the pixels: a PNG's chunks held (text,
// profiles) and its inflate state, libjpeg's tables and rows, giflib's string table.
const size_t DECODER_FIXED_BYTES = 16u << 20;

// The largest PNG chunk read, and the most all its ancillary chunks may hold at once.
const size_t PNG_CHUNK_BYTES = 4u << 20;

// The most memory a decode of a w x h picture of kind ("PNG", "JPEG", "GIF", "BMP", "TGA" or
// "PNM") takes beside the file's bytes: the bitmap's 4 bytes a pixel and the decoder's own.
size_t decode_budget(const char *kind, int w, int h);

// The kind a file is read as, from its first bytes: "PNG", "JPEG", "GIF", "BMP", "PNM" or, for
// anything else, "TGA" (which announces none).
const char *kind_read_as(const unsigned char *bytes, size_t size);

// A BMP file's layout, every field read the one way this loader reads it.
struct bmp_layout {
    unsigned header = 0;              // size of the information header: 12 (OS/2), 40, 52, 56, 108 or 124
    int width = 0, height = 0;        // in pixels, height positive
    bool top_down = false;            // rows stored from the top (a negative height in the file)
    int bits = 0;                     // per pixel: 1, 4, 8, 16, 24 or 32
    uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue and alpha bits of a 16 or 32-bit pixel
    unsigned colours = 0;             // colour table entries the file holds (1, 4 and 8 bits)
    unsigned long colours_at = 0;     // where the colour table starts
    unsigned entry_bytes = 4;         // bytes per colour table entry: 3 in an OS/2 file, else 4
    unsigned long pixels_at = 0;      // where the first stored row starts
    unsigned long row_bytes = 0;      // bytes per stored row, padding included
};

// What is wrong with a BMP's bytes for this loader, or "" when it is read, with layout filled.
// Refuses headers, depths, compressions and bit fields it does not read, naming them; sides
// larger than largest; and files that do not hold every row.
std::string bmp_fault(const unsigned char *bytes, size_t size, int largest, bmp_layout *layout);

// What is wrong with a PNG's sides or chunk structure for this loader, or "": sides up to
// largest, every chunk's claimed length inside the file, up to the end chunk, and no more image
// data than the picture's rows stored uncompressed could take.
std::string png_fault(const unsigned char *bytes, size_t size, int largest);

// What is wrong with a binary PPM or PGM header ("P5" or "P6" and on) for this loader, or "":
// read as the decoder reads it, each number held to its limit (sides up to largest, samples of
// 8 bits) before it can overflow, and the file holding every sample its header implies; with
// pixels_at, where the samples start.
std::string pnm_fault(const unsigned char *bytes, size_t size, int largest, size_t *pixels_at = nullptr);

// What is wrong with a TGA for this loader, or "": sides up to largest, and the file holding
// the colour map and every pixel its header implies, its run-length packets walked as the
// decoder walks them.
std::string tga_fault(const unsigned char *bytes, size_t size, int largest);

// The picture of a sound layout rewritten in the forms stb_image reads exactly: a 40-byte header
// with a full colour table of 4-byte entries (indices past the file's table are black) for 1, 4,
// 8 and 24 bits, a 108-byte header with its bit fields for 16 and 32 bits; the rows as stored.
std::vector<unsigned char> corrected_bmp(const unsigned char *bytes, const bmp_layout &layout);

// Decodes size bytes, checked first as load_image_memory says, with sides up to largest;
// name stands for the file in toolkit_error. Null with toolkit_error set on failure. C++
// exceptions stay inside.
BITMAP *decode(const unsigned char *bytes, size_t size, const char *name, int largest);

}  // namespace image
