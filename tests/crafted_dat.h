// Writing crafted packed data files: Allegro's LZSS stream written by hand, so that a file that
// unpacks to hundreds of megabytes is made in a moment and is a ninth of that on disk.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

// The stream as Allegro's unpacker reads it: a flag byte for each group of eight items, bit k set
// when item k is a literal byte, else a two-byte copy of 3 to 18 bytes from a 4096-byte window.
// The window starts as zeros, and this writer copies only from offset 2048, which nothing but
// zeros ever reaches here, so every copy gives zeros.
struct lzss_writer {
    std::string out = "slh!";
    std::string group;
    int items = 0, flags = 0;

    void item(bool literal, const std::string &bytes)
    {
        if (literal) flags |= 1 << items;
        group += bytes;
        if (++items == 8) flush();
    }
    void flush()
    {
        if (items == 0) return;
        out += char(flags);
        out += group;
        group.clear();
        items = flags = 0;
    }
    void literals(const std::string &bytes)
    {
        for (char c : bytes) item(true, std::string(1, c));
    }
    // n zero bytes: copies of 18, then the rest as literals.
    void zeros(size_t n)
    {
        const std::string copy18("\x00\x8f", 2);  // offset 2048, 15 + 3 bytes
        while (items != 0 && n >= 18) item(false, copy18), n -= 18;
        // Whole groups of eight copies at once: 17 bytes give 144.
        const std::string eight = std::string(1, '\0') + copy18 + copy18 + copy18 + copy18 + copy18 + copy18 +
                                  copy18 + copy18;
        out.reserve(out.size() + n / 144 * 17 + 64);
        for (; n >= 144; n -= 144) out += eight;
        for (; n >= 18; n -= 18) item(false, copy18);
        literals(std::string(n, '\0'));
    }
    // The packed file, its last group ended; the writer is left empty.
    std::string file()
    {
        flush();
        return std::move(out);
    }
};

// Four big-endian bytes of v.
inline std::string be32_bytes(unsigned v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A packed data file whose object 0 is a 2x2 32-bit bitmap, followed by `objects` DATA objects
// claiming `each` bytes and holding that many zeros (or only `held`, when given): it unpacks to a
// little more than objects x each bytes.
inline std::string packed_datafile_of_zeros(unsigned objects, unsigned each, size_t held = size_t(-1))
{
    lzss_writer w;
    const std::string bitmap = std::string("\x00\x20\x00\x02\x00\x02", 6) + std::string(12, '\x80');
    w.literals("ALL." + be32_bytes(1 + objects) + "BMP " + be32_bytes(bitmap.size()) + be32_bytes(bitmap.size()) +
               bitmap);
    for (unsigned k = 0; k < objects; k++) {
        w.literals("DATA" + be32_bytes(each) + be32_bytes(each));
        w.zeros(held < each ? held : each);
    }
    return w.file();
}
