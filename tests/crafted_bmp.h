// Writing crafted files: little-endian fields, and the crafted BMP both the loader's and the demo's
// bad-picture tables feed in.
#pragma once

#include <cstddef>
#include <string>

// Writes v's n low bytes at offset at of b, least significant first.
inline void put_le(std::string &b, size_t at, unsigned v, int n)
{
    std::string bytes;
    for (int i = 0; i < n; i++) bytes += char(v >> (8 * i));
    b.replace(at, n, bytes);
}

// An 8-bit OS/2 picture (12-byte header) of 640 x -480, 491 KB: the sides are unsigned there, so a
// decoder that reads them so makes 65,056 rows of it.
inline std::string os2_bmp_with_negative_height()
{
    std::string os2(26 + 3 * 256 + 640 * 480, '\0');
    os2[0] = 'B', os2[1] = 'M';
    put_le(os2, 10, 26 + 3 * 256, 4);
    put_le(os2, 14, 12, 4);
    put_le(os2, 18, 640, 2);
    put_le(os2, 20, unsigned(-480), 2);
    put_le(os2, 22, 1, 2);
    put_le(os2, 24, 8, 2);
    return os2;
}
