// Pictures read into 32-bit bitmaps with alpha, each format through a decoder made for files
// from anywhere: PNG through libspng (checksums checked), JPEG through libjpeg, GIF through
// giflib; BMP, TGA and PPM/PGM through stb_image, which only ever sees a file this loader has
// measured first. Every file is checked before a decoder sees it: a BMP's header is read here
// field by field and the picture handed over in a corrected copy whose every field stb_image
// reads as this check did; a TGA's or PNM's header gives the bytes its pixels take, and a file
// holding fewer is refused; a PNG's chunks must lie inside the file, its image data no larger
// than its pixels can need. Nothing is allocated for the pixels before the sides are known to
// be within the limit and the memory the decode will take is known.
#include "fx/image.h"
#include "fx/image_internal.h"
#include "base/error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <spng.h>
#include <zlib.h>

// stb_image is compiled in here with its functions private to this file, so a program that
// links another copy meets no clash, and only for the formats no other decoder here reads: BMP,
// TGA and PNM. The header is a system header to the build, so its own warnings stay its own.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_JPEG
#define STBI_NO_PNG
#define STBI_NO_GIF
#define STBI_NO_PSD
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_NO_LINEAR
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

namespace image {

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char s[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(s, sizeof s, fmt, args);
    va_end(args);
    return s;
}

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
unsigned le16(const unsigned char *p) { return p[0] | p[1] << 8; }
void put32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}
void put16(std::vector<unsigned char> &b, size_t at, unsigned v)
{
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}

// Whether a bit field is one run of 1 to 8 bits (zero is allowed where allow_zero).
bool one_short_run(uint32_t mask, bool allow_zero)
{
    if (mask == 0) return allow_zero;
    uint32_t low = mask & (~mask + 1);  // the lowest set bit
    uint32_t run = mask + low;          // a single run turns into one bit above it (or 0 past bit 31)
    if ((run & mask) != 0 || (run & (run - 1)) != 0) return false;
    return __builtin_popcount(mask) <= 8;
}

// The whole file at path, or false with why_not: "file not found", "is a directory", ...
// Opened without blocking, so that a FIFO with no writer is refused rather than waited on.
bool read_file(const char *path, std::vector<unsigned char> *bytes, std::string *why_not)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        *why_not = errno == ENOENT ? "file not found" : strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *why_not = "is a directory";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why_not = "is not a regular file";
        return false;
    }
    if (st.st_size > LARGEST_BYTES) {
        *why_not = format("is %lld bytes, more than the %ld MB read", (long long)st.st_size, LARGEST_BYTES >> 20);
        return false;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        *why_not = strerror(errno);
        return false;
    }
    bytes->resize(st.st_size);
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    bytes->resize(got);
    return true;
}

// The format a file's first bytes announce, for messages; null when none is recognised.
const char *kind_of(const unsigned char *b, size_t size)
{
    if (size >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "PNG";
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xD8) return "JPEG";
    if (size >= 4 && memcmp(b, "GIF8", 4) == 0) return "GIF";
    if (size >= 2 && b[0] == 'P' && (b[1] == '5' || b[1] == '6')) return "PNM";
    return nullptr;
}

// A PNG chunk's type as a message may show it: its four letters, or "unnamed".
std::string chunk_name(const unsigned char *type)
{
    for (int i = 0; i < 4; i++)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return "unnamed";
    return std::string((const char *)type, 4);
}

}  // namespace

std::string png_fault(const unsigned char *b, size_t size, int largest)
{
    // The sides, read as the decoder reads them (big-endian, unsigned), judged before it judges
    // them: its own refusal of huge sides would not say the limit.
    unsigned long w = 0, h = 0;
    unsigned depth = 8, colour = 6, interlaced = 0;
    if (size >= 33 && memcmp(b + 12, "IHDR", 4) == 0) {
        w = be32(b + 16);
        h = be32(b + 20);
        depth = b[24];
        colour = b[25];
        interlaced = b[28];
        if (w > (unsigned long)largest || h > (unsigned long)largest)
            return format("it is %lux%lu pixels, more than the %dx%d allowed", w, h, largest, largest);
    }
    // Every chunk within the file: a few bytes claiming a gigabyte are refused here, not read.
    size_t at = 8, image_data = 0;
    bool ended = false;
    while (at < size && !ended) {
        if (size - at < 12) return format("not a readable PNG picture (cut short at byte %zu)", at);
        uint32_t length = be32(b + at);
        if (length > size - at - 12)
            return format("not a readable PNG picture (a chunk at byte %zu claims %u bytes, more than the file holds)",
                          at, length);
        // Each chunk's CRC, the decoder's check of the chunks it reads carried to all of them:
        // it stops at the last row, before the CRC of the last image data.
        if ((uint32_t)crc32(0, b + at + 4, length + 4) != be32(b + at + 8 + length))
            return format("not a readable PNG picture (the %s chunk at byte %zu has a wrong CRC)",
                          chunk_name(b + at + 4).c_str(), at);
        if (memcmp(b + at + 4, "IDAT", 4) == 0) image_data += length;
        ended = memcmp(b + at + 4, "IEND", 4) == 0;
        at += 12 + (size_t)length;
    }
    if (!ended) return "not a readable PNG picture (cut short: it has no end chunk)";
    // The image data may be no larger than its rows stored uncompressed with every deflate
    // block's overhead: more is data that inflates to nothing shown, or to far more than the
    // picture (a 1x1 picture whose data inflates to gigabytes).
    const unsigned channels = colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4;
    unsigned long long row = ((unsigned long long)w * channels * depth + 7) / 8 + 1;
    unsigned long long rows = (unsigned long long)row * h * (interlaced ? 2 : 1);
    unsigned long long most = rows + rows / 1024 + 5 * (rows / 16384 + 1) + 4096;
    if (w && h && image_data > most)
        return format("not a readable PNG picture (%zu bytes of image data, more than a %lux%lu picture can hold)",
                      image_data, w, h);
    return "";
}

std::string pnm_fault(const unsigned char *b, size_t size, int largest, size_t *pixels_at)
{
    // The decoder's own reading of the header, step for step (a byte read at the end is 0, and
    // the end is reached once the last byte is taken), with every number held to its limit as
    // it grows: the decoder's own sum would overflow an int on a long run of digits. Samples of
    // 16 bits are refused: the decoder takes them in the machine's byte order, not the file's.
    size_t at = 2;
    auto next = [&]() -> char { return at < size ? (char)b[at++] : 0; };
    auto end = [&] { return at >= size; };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    char c = next();
    const char *names[3] = {"width", "height", "largest sample"};
    const unsigned long limits[3] = {(unsigned long)largest, (unsigned long)largest, 255};
    unsigned long values[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        for (;;) {
            while (!end() && space(c)) c = next();
            if (end() || c != '#') break;
            while (!end() && c != '\n' && c != '\r') c = next();
        }
        unsigned long value = 0;
        while (!end() && c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > limits[i])
                return i < 2 ? format("its %s is more than the %d allowed (%dx%d at most)", names[i], largest, largest,
                                      largest)
                             : "it has samples of more than 8 bits, which are not read here: save it at 8 bits";
            c = next();
        }
        values[i] = value;
    }
    // The decoder takes the samples from just past the byte that ended the largest sample.
    unsigned long need = at + values[0] * values[1] * (size >= 2 && b[1] == '6' ? 3 : 1);
    if (values[0] > 0 && values[1] > 0 && values[2] > 0 && need > size)
        return format("it is cut short: %zu of its %lu bytes", size, need);
    if (pixels_at) *pixels_at = at;
    return "";
}

std::string tga_fault(const unsigned char *b, size_t size, int largest)
{
    // The header as the decoder reads it: an identification of b[0] bytes, then the palette,
    // which the decoder takes after skipping as many bytes as the first entry's number says.
    if (size < 18) return "not a picture read here (PNG, JPEG, BMP, GIF, TGA, PPM or PGM)";
    const unsigned id = b[0], mapped = b[1], type = b[2], first = le16(b + 3), entries = le16(b + 5);
    const unsigned entry_bits = b[7], w = le16(b + 12), h = le16(b + 14), bits = b[16];
    const bool rle = type >= 8;
    if (w > (unsigned)largest || h > (unsigned)largest)
        return format("it is %ux%u pixels, more than the %dx%d allowed", w, h, largest, largest);
    unsigned long at = 18 + id;
    if (mapped) {
        if (entries == 0) return "not a readable TGA picture (a colour map of no entries)";
        unsigned entry_bytes = entry_bits == 15 || entry_bits == 16 ? 2 : entry_bits / 8;
        at += first + (unsigned long)entries * entry_bytes;
        if (at > size) return format("it is cut short in its colour map: %zu of its %lu bytes", size, at);
    }
    const unsigned long pixel = (bits + 7) / 8, pixels = (unsigned long)w * h;
    if (!rle) {
        unsigned long need = at + pixels * pixel;
        if (need > size) return format("it is cut short: %zu of its %lu bytes", size, need);
        return "";
    }
    // Run-length packets, walked as the decoder walks them: a count byte, then one pixel for a
    // run or as many pixels as the count for a raw packet, of which the last packet's are read
    // only as far as the picture needs.
    unsigned long done = 0;
    while (done < pixels) {
        if (at >= size) return format("it is cut short: its runs end after %lu of its %lu pixels", done, pixels);
        unsigned count = (b[at] & 127) + 1;
        bool run = b[at] & 128;
        at++;
        unsigned long taken = count < pixels - done ? count : pixels - done;
        unsigned long bytes = (run ? 1 : taken) * pixel;
        if (bytes > size - at)
            return format("it is cut short: its runs end after %lu of its %lu pixels", done, pixels);
        at += bytes;
        done += taken;
    }
    return "";
}

std::string bmp_fault(const unsigned char *b, size_t size, int largest, bmp_layout *layout)
{
    bmp_layout l;
    if (size < 18 || b[0] != 'B' || b[1] != 'M') return "not a readable BMP picture";
    l.header = le32(b + 14);
    if (l.header == 16 || l.header == 64)
        return format("not a readable BMP picture (an OS/2 2.x information header of %u bytes, which is not read "
                      "here)", l.header);
    if (l.header != 12 && l.header != 40 && l.header != 52 && l.header != 56 && l.header != 108 && l.header != 124)
        return format("not a readable BMP picture (an information header of %u bytes)", l.header);
    if (size < 14 + l.header) return "not a readable BMP picture (cut short in its header)";
    long w, h;
    unsigned planes, compression = 0;
    if (l.header == 12) {
        // OS/2 1.x: the sides are unsigned 16-bit numbers, and there is no top-down form.
        w = le16(b + 18);
        h = le16(b + 20);
        planes = le16(b + 22);
        l.bits = (int)le16(b + 24);
        l.entry_bytes = 3;
    } else {
        w = (int32_t)le32(b + 18);
        h = (int32_t)le32(b + 22);
        planes = le16(b + 26);
        l.bits = (int)le16(b + 28);
        compression = le32(b + 30);
    }
    if (h < 0) {
        h = -h;
        l.top_down = true;
    }
    if (planes != 1) return format("not a readable BMP picture (%u colour planes, not 1)", planes);
    if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
        return format("it has %d bits per pixel, not a BMP depth (1, 4, 8, 16, 24 or 32)", l.bits);
    if (l.header == 12 && (l.bits == 16 || l.bits == 32))
        return format("it has %d bits per pixel in an OS/2 header, which has only 1, 4, 8 and 24", l.bits);
    if (compression == 1 || compression == 2)
        return format("it is run-length compressed (compression %u), which is not read here: save it uncompressed",
                      compression);
    if (compression != 0 && compression != 3)
        return format("it uses compression %u, which is not read here: save it uncompressed", compression);
    if (compression == 3 && l.bits != 16 && l.bits != 32)
        return format("it uses bit fields at %d bits per pixel, which has none", l.bits);
    if (w <= 0 || h <= 0) return format("it is an empty %ldx%ld picture", w, h);
    if (w > largest || h > largest)
        return format("its header claims %ldx%ld pixels, more than the %dx%d allowed", w, h, largest, largest);
    l.width = (int)w;
    l.height = (int)h;
    l.pixels_at = le32(b + 10);
    unsigned long after_header = 14 + l.header;
    if (l.pixels_at < after_header) return format("its pixels start at byte %lu, inside its header", l.pixels_at);

    if (l.bits == 16 || l.bits == 32) {
        if (compression == 0) {
            // Without bit fields, 16 bits are 5-5-5 and 32 bits 8-8-8 with the top byte as alpha
            // (taken as opaque when it is 0 everywhere).
            const uint32_t five[4] = {0x7C00, 0x03E0, 0x001F, 0}, eight[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
            memcpy(l.masks, l.bits == 16 ? five : eight, sizeof l.masks);
        } else {
            const unsigned char *m = b + 54;
            int given = l.header == 40 ? 3 : l.header == 52 ? 3 : 4;
            if (l.header == 40 && l.pixels_at < 66) {
                // A 40-byte header says bit fields but leaves no room for them before the pixels
                // (what ImageMagick writes for 16 bits): the usual 5-5-5 or 8-8-8 layout.
                const uint32_t five[4] = {0x7C00, 0x03E0, 0x001F, 0}, eight[4] = {0xFF0000, 0xFF00, 0xFF, 0};
                memcpy(l.masks, l.bits == 16 ? five : eight, sizeof l.masks);
                given = 0;
            } else if (size < 54 + 4 * (size_t)given) {
                return "not a readable BMP picture (cut short in its bit fields)";
            }
            for (int i = 0; i < given; i++) l.masks[i] = le32(m + 4 * i);
            uint32_t inside = l.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu, seen = 0;
            for (int i = 0; i < 4; i++) {
                if (!one_short_run(l.masks[i], i == 3) || (l.masks[i] & ~inside) || (l.masks[i] & seen))
                    return format("its bit fields (red %08x, green %08x, blue %08x, alpha %08x) are not read here: "
                                  "each must be one run of 1 to 8 bits inside the pixel, apart from the others",
                                  l.masks[0], l.masks[1], l.masks[2], l.masks[3]);
                seen |= l.masks[i];
            }
        }
    } else if (l.bits <= 8) {
        l.colours_at = after_header;
        unsigned most = 1u << l.bits;
        l.colours = most;
        if (l.header >= 40) {
            uint32_t used = le32(b + 46);
            if (used != 0 && used < most) l.colours = used;
        }
        unsigned long room = (l.pixels_at - l.colours_at) / l.entry_bytes;
        if (room < l.colours) l.colours = (unsigned)room;
        if (l.colours == 0) return "it has no colour table before its pixels";
    }
    l.row_bytes = ((unsigned long)l.width * l.bits + 31) / 32 * 4;
    unsigned long need = l.pixels_at + l.row_bytes * (unsigned long)l.height;
    if (need > size) return format("it is cut short: %zu of its %lu bytes", size, need);
    *layout = l;
    return "";
}

std::vector<unsigned char> corrected_bmp(const unsigned char *b, const bmp_layout &l)
{
    const bool paletted = l.bits <= 8, fields = l.bits == 16 || l.bits == 32;
    const unsigned header = fields ? 108 : 40, entries = paletted ? 1u << l.bits : 0;
    const size_t pixels_at = 14 + header + 4 * entries, pixel_bytes = l.row_bytes * l.height;
    std::vector<unsigned char> c(pixels_at + pixel_bytes, 0);
    c[0] = 'B';
    c[1] = 'M';
    put32(c, 2, (uint32_t)c.size());
    put32(c, 10, (uint32_t)pixels_at);
    put32(c, 14, header);
    put32(c, 18, (uint32_t)l.width);
    put32(c, 22, (uint32_t)(l.top_down ? -l.height : l.height));
    put16(c, 26, 1);
    put16(c, 28, (unsigned)l.bits);
    put32(c, 30, fields ? 3 : 0);
    put32(c, 34, (uint32_t)pixel_bytes);
    put32(c, 46, entries);
    if (fields)
        for (int i = 0; i < 4; i++) put32(c, 54 + 4 * i, l.masks[i]);
    for (unsigned i = 0; i < l.colours; i++) {  // blue, green, red, then a zero
        const unsigned char *e = b + l.colours_at + i * l.entry_bytes;
        memcpy(&c[54 + 4 * i], e, 3);
    }
    memcpy(&c[pixels_at], b + l.pixels_at, pixel_bytes);
    return c;
}

size_t decode_budget(const char *kind, int w, int h)
{
    const size_t pixels = (size_t)w * h, fixed = DECODER_FIXED_BYTES;
    if (!strcmp(kind, "JPEG")) {
        // A progressive or multi-scan JPEG keeps every coefficient of its picture: 2 bytes a
        // sample of each of up to three components, on sides rounded up to whole blocks.
        const size_t padded = (size_t)((w + 15) & ~15) * ((h + 15) & ~15);
        return pixels * 4 + padded * 6 + fixed;
    }
    if (!strcmp(kind, "PNG")) return pixels * 12 + fixed;  // an interlaced 16-bit picture's rows at 8 bytes a pixel
    if (!strcmp(kind, "GIF")) return pixels * 4 + fixed;
    return pixels * 8 + fixed;  // stb_image's own copy of the pixels, up to 4 bytes a pixel
}

namespace {

// Whether Allegro is started: before it, making a bitmap reads through a null driver.
bool allegro_started() { return system_driver != nullptr; }

// The bitmap's pixels, filled with R, G, B, A bytes in that order, rewritten in place as
// makeacol32 packs them in the current layout.
void pack_rgba_in_place(BITMAP *picture)
{
    for (int y = 0; y < picture->h; y++) {
        unsigned char *s = picture->line[y];
        uint32_t *row = (uint32_t *)picture->line[y];
        for (int x = 0; x < picture->w; x++, s += 4) {
            uint32_t c = makeacol32(s[0], s[1], s[2], s[3]);
            row[x] = c;
        }
    }
}

// A PNG palette of fewer colours than its depth can index made full, the colours past the
// file's black (and opaque, past its transparency table): an index past the palette then reads
// a colour set here rather than whatever the decoder holds there. 0 or libspng's error.
int full_palette(spng_ctx *ctx, int depth)
{
    struct spng_plte plte;
    if (int err = spng_get_plte(ctx, &plte)) return err;
    const uint32_t most = 1u << depth;
    if (plte.n_entries >= most) return 0;
    for (uint32_t i = plte.n_entries; i < most; i++) plte.entries[i] = spng_plte_entry{0, 0, 0, 255};
    plte.n_entries = most;
    return spng_set_plte(ctx, &plte);
}

// PNG through libspng, its checksums (chunk CRCs, the zlib stream's Adler-32) checked, palette
// indices past the palette refused, rows decoded straight into the bitmap.
BITMAP *decode_png(const unsigned char *bytes, size_t size, int largest, std::string *why)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (!ctx) {
        *why = "out of memory for the decoder";
        return nullptr;
    }
    BITMAP *picture = nullptr;
    auto fail = [&](const char *what, int err) {
        *why = err ? format("not a readable PNG picture (%s)", spng_strerror(err)) : std::string(what);
        if (picture) destroy_bitmap(picture);
        picture = nullptr;
    };
    struct spng_ihdr ihdr;
    int err = spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (!err) err = spng_set_image_limits(ctx, (uint32_t)largest, (uint32_t)largest);
    if (!err) err = spng_set_chunk_limits(ctx, PNG_CHUNK_BYTES, PNG_CHUNK_BYTES);
    if (!err) err = spng_set_png_buffer(ctx, bytes, size);
    if (!err) err = spng_get_ihdr(ctx, &ihdr);
    if (err) {
        fail(nullptr, err);
    } else if (ihdr.width == 0 || ihdr.height == 0) {
        fail("it is an empty picture", 0);
    } else if (!(picture = create_bitmap_ex(32, (int)ihdr.width, (int)ihdr.height))) {
        fail(format("out of memory for a %ux%u picture", ihdr.width, ihdr.height).c_str(), 0);
    } else if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && (err = full_palette(ctx, ihdr.bit_depth))) {
        fail(nullptr, err);
    } else {
        // 8-bit samples and fewer are decoded straight into the bitmap's rows as R, G, B, A
        // bytes; 16-bit ones into rows of their own, then scaled to 8 bits as v / 257 (65535 to 255, as ImageMagick reads them),
        // all the picture's rows at once when interlaced (each pass fills its own pixels of the
        // rows it touches), else one.
        const bool wide = ihdr.bit_depth == 16;
        const int fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        const size_t w = ihdr.width, h = ihdr.height, row_bytes = w * (wide ? 8 : 4);
        std::vector<uint16_t> rows;
        if (wide) rows.resize(w * 4 * (ihdr.interlace_method ? h : 1));
        auto narrow = [&](size_t y) {
            const uint16_t *s = rows.data() + (ihdr.interlace_method ? y * w * 4 : 0);
            uint32_t *line = (uint32_t *)picture->line[y];
            for (size_t x = 0; x < w; x++, s += 4)
                line[x] = makeacol32(s[0] / 257, s[1] / 257, s[2] / 257, s[3] / 257);
        };
        err = spng_decode_image(ctx, nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        while (!err) {
            struct spng_row_info row;
            if ((err = spng_get_row_info(ctx, &row))) break;
            void *to = !wide ? (void *)picture->line[row.row_num]
                             : (void *)(rows.data() + (ihdr.interlace_method ? row.row_num * w * 4 : 0));
            err = spng_decode_row(ctx, to, row_bytes);
            if (wide && !ihdr.interlace_method && (!err || err == SPNG_EOI)) narrow(row.row_num);
        }
        if (err != SPNG_EOI) {
            fail(nullptr, err);
        } else if (!wide) {
            pack_rgba_in_place(picture);
        } else if (ihdr.interlace_method) {
            for (size_t y = 0; y < h; y++) narrow(y);
        }
    }
    spng_ctx_free(ctx);
    return picture;
}

// JPEG through libjpeg. Its errors and warnings end the decode through a jump back into
// jpeg_run, a function that holds only plain C data; nothing is printed.
struct jpeg_job {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf back;
    bool created;
    BITMAP *picture;
    char why[JMSG_LENGTH_MAX + 80];
};

// The most scans a progressive JPEG may have: each is a pass over every coefficient.
const int JPEG_LARGEST_SCANS = 100;

void jpeg_failed(j_common_ptr info)
{
    jpeg_job *job = (jpeg_job *)info->client_data;
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    snprintf(job->why, sizeof job->why, "not a readable JPEG picture (%s)", message);
    longjmp(job->back, 1);
}

void jpeg_message(j_common_ptr info, int level)
{
    // A warning is damaged data, which the decoder would patch over, except for stray bytes between
    // markers: many cameras and editors write those, and every decoder skips them alike.
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) jpeg_failed(info);
}

void jpeg_scans(j_common_ptr info)
{
    jpeg_job *job = (jpeg_job *)info->client_data;
    j_decompress_ptr d = (j_decompress_ptr)info;
    if (d->input_scan_number > JPEG_LARGEST_SCANS) {
        snprintf(job->why, sizeof job->why, "not a readable JPEG picture (more than %d scans)", JPEG_LARGEST_SCANS);
        longjmp(job->back, 1);
    }
}

// Decodes into job->picture; 0 when done, else 1 with job->why said (and no picture).
int jpeg_run(jpeg_job *job, const unsigned char *bytes, size_t size, int largest)
{
    if (setjmp(job->back)) {
        if (job->picture) destroy_bitmap(job->picture);
        job->picture = nullptr;
        if (job->created) jpeg_destroy_decompress(&job->info);
        return 1;
    }
    job->info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = jpeg_failed;
    job->errors.emit_message = jpeg_message;
    job->info.client_data = job;
    jpeg_create_decompress(&job->info);
    job->created = true;
    job->info.client_data = job;
    job->progress.progress_monitor = jpeg_scans;
    job->info.progress = &job->progress;
    jpeg_mem_src(&job->info, bytes, (unsigned long)size);
    jpeg_read_header(&job->info, TRUE);
    const int w = (int)job->info.image_width, h = (int)job->info.image_height;
    const char *refused = nullptr;
    if (w > largest || h > largest) {
        snprintf(job->why, sizeof job->why, "it is %dx%d pixels, more than the %dx%d allowed", w, h, largest, largest);
        refused = job->why;
    } else if (job->info.jpeg_color_space == JCS_CMYK || job->info.jpeg_color_space == JCS_YCCK) {
        refused = "it is a CMYK JPEG picture, which is not read here: save it as RGB";
    } else if (job->info.jpeg_color_space != JCS_GRAYSCALE && job->info.jpeg_color_space != JCS_YCbCr &&
               job->info.jpeg_color_space != JCS_RGB) {
        snprintf(job->why, sizeof job->why, "not a readable JPEG picture (%d components in no colour space read here)",
                 job->info.num_components);
        refused = job->why;
    }
    if (refused) {
        if (refused != job->why) snprintf(job->why, sizeof job->why, "%s", refused);
        jpeg_destroy_decompress(&job->info);
        return 1;
    }
    job->info.out_color_space = JCS_RGB;
    job->info.mem->max_memory_to_use = (long)(decode_budget("JPEG", w, h) - (size_t)w * h * 4);
    job->picture = create_bitmap_ex(32, w, h);
    if (!job->picture) {
        snprintf(job->why, sizeof job->why, "out of memory for a %dx%d picture", w, h);
        jpeg_destroy_decompress(&job->info);
        return 1;
    }
    jpeg_start_decompress(&job->info);
    JSAMPARRAY row = (*job->info.mem->alloc_sarray)((j_common_ptr)&job->info, JPOOL_IMAGE, (JDIMENSION)w * 3, 1);
    while (job->info.output_scanline < job->info.output_height) {
        const int y = (int)job->info.output_scanline;
        if (jpeg_read_scanlines(&job->info, row, 1) != 1) {
            snprintf(job->why, sizeof job->why, "not a readable JPEG picture (it ends at row %d)", y);
            destroy_bitmap(job->picture);
            job->picture = nullptr;
            jpeg_destroy_decompress(&job->info);
            return 1;
        }
        uint32_t *line = (uint32_t *)job->picture->line[y];
        const JSAMPLE *s = row[0];
        for (int x = 0; x < w; x++, s += 3) line[x] = makeacol32(s[0], s[1], s[2], 255);
    }
    jpeg_finish_decompress(&job->info);
    jpeg_destroy_decompress(&job->info);
    return 0;
}

BITMAP *decode_jpeg(const unsigned char *bytes, size_t size, int largest, std::string *why)
{
    jpeg_job *job = (jpeg_job *)calloc(1, sizeof(jpeg_job));
    if (!job) {
        *why = "out of memory for the decoder";
        return nullptr;
    }
    BITMAP *picture = nullptr;
    if (jpeg_run(job, bytes, size, largest) == 0) picture = job->picture;
    else *why = job->why;
    free(job);
    return picture;
}

// GIF through giflib: the first frame on its screen, pixels it leaves uncovered and those of
// its transparent colour (0, 0, 0, 0), colours past its colour table black.
struct gif_source {
    const unsigned char *bytes;
    size_t size, at;
};

int gif_read(GifFileType *gif, GifByteType *to, int n)
{
    gif_source *s = (gif_source *)gif->UserData;
    size_t take = n < 0 ? 0 : (size_t)n;
    if (take > s->size - s->at) take = s->size - s->at;
    memcpy(to, s->bytes + s->at, take);
    s->at += take;
    return (int)take;
}

BITMAP *decode_gif(const unsigned char *bytes, size_t size, int largest, std::string *why)
{
    gif_source source = {bytes, size, 0};
    int err = 0;
    GifFileType *gif = DGifOpen(&source, gif_read, &err);
    if (!gif) {
        *why = format("not a readable GIF picture (%s)", GifErrorString(err) ? GifErrorString(err) : "unknown error");
        return nullptr;
    }
    BITMAP *picture = nullptr;
    GifByteType *line = nullptr;
    int transparent = -1;
    auto fail = [&](const std::string &what) {
        *why = what;
        if (picture) destroy_bitmap(picture);
        picture = nullptr;
    };
    auto giflib_fault = [&] {
        const char *e = GifErrorString(gif->Error);
        return format("not a readable GIF picture (%s)", e ? e : "unknown error");
    };
    const int w = gif->SWidth, h = gif->SHeight;
    bool done = false;
    if (w <= 0 || h <= 0) fail(format("it is an empty %dx%d picture", w, h)), done = true;
    else if (w > largest || h > largest)
        fail(format("it is %dx%d pixels, more than the %dx%d allowed", w, h, largest, largest)), done = true;
    while (!done) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            fail(giflib_fault());
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                fail(giflib_fault());
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = block[1] & 1 ? block[4] : -1;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    fail(giflib_fault());
                    done = true;
                    break;
                }
            }
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            done = true;
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                fail(giflib_fault());
                break;
            }
            const GifImageDesc &frame = gif->Image;
            const ColorMapObject *map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
            if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 || frame.Left > w ||
                frame.Top > h || frame.Width > w - frame.Left || frame.Height > h - frame.Top) {
                fail(format("not a readable GIF picture (its first frame, %dx%d at %d,%d, goes past its %dx%d screen)",
                            frame.Width, frame.Height, frame.Left, frame.Top, w, h));
                break;
            }
            if (!map || !map->Colors) {
                fail("not a readable GIF picture (it has no colour table)");
                break;
            }
            if (!(picture = create_bitmap_ex(32, w, h)) || !(line = (GifByteType *)malloc(frame.Width))) {
                fail(format("out of memory for a %dx%d picture", w, h));
                break;
            }
            clear_to_color(picture, 0);
            // An interlaced frame's rows come in four passes: every 8th from 0, every 8th from 4,
            // every 4th from 2, every 2nd from 1.
            const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            const int passes = frame.Interlace ? 4 : 1;
            for (int p = 0; p < passes && picture; p++) {
                for (int y = frame.Interlace ? starts[p] : 0; y < frame.Height; y += frame.Interlace ? steps[p] : 1) {
                    if (DGifGetLine(gif, line, frame.Width) == GIF_ERROR) {
                        fail(giflib_fault());
                        break;
                    }
                    uint32_t *row = (uint32_t *)picture->line[frame.Top + y] + frame.Left;
                    for (int x = 0; x < frame.Width; x++) {
                        const int i = line[x];
                        if (i == transparent) row[x] = 0;
                        else if (i >= map->ColorCount) row[x] = makeacol32(0, 0, 0, 255);
                        else row[x] = makeacol32(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255);
                    }
                }
            }
        } else {
            fail("not a readable GIF picture (it holds no picture)");
            break;
        }
    }
    free(line);
    DGifCloseFile(gif, &err);
    return picture;
}

// The pixels stb_image decodes, at the sides the checks found, spread to RGBA in a new bitmap.
BITMAP *decode_stb(const unsigned char *bytes, size_t size, const char *kind, int w, int h, std::string *why)
{
    // The decoder gives the file's own channels (grey, grey and alpha, RGB or RGBA), spread to
    // RGBA here: its own conversion of 16-bit samples to 8 bits and 4 channels at once reads
    // past its buffer.
    int got_w = 0, got_h = 0, channels = 0;
    unsigned char *pixels = stbi_load_from_memory(bytes, (int)size, &got_w, &got_h, &channels, 0);
    if (!pixels) {
        *why = format("not a readable %s picture (%s)", kind, stbi_failure_reason());
        return nullptr;
    }
    BITMAP *picture = nullptr;
    if (got_w == w && got_h == h && channels >= 1 && channels <= 4) picture = create_bitmap_ex(32, w, h);
    if (picture) {
        for (int y = 0; y < h; y++) {
            const unsigned char *s = pixels + size_t(y) * w * channels;
            uint32_t *row = (uint32_t *)picture->line[y];
            for (int x = 0; x < w; x++, s += channels) {
                if (channels >= 3) row[x] = makeacol32(s[0], s[1], s[2], channels == 4 ? s[3] : 255);
                else row[x] = makeacol32(s[0], s[0], s[0], channels == 2 ? s[1] : 255);
            }
        }
    }
    stbi_image_free(pixels);
    if (got_w != w || got_h != h) *why = format("its header says %dx%d but its pixels are %dx%d", w, h, got_w, got_h);
    else if (channels < 1 || channels > 4) *why = format("it has %d channels", channels);
    else if (!picture) *why = format("out of memory for a %dx%d picture", w, h);
    return picture;
}

}  // namespace

const char *kind_read_as(const unsigned char *b, size_t size)
{
    if (size >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
    if (const char *kind = kind_of(b, size)) return kind;
    return "TGA";
}

BITMAP *decode(const unsigned char *bytes, size_t size, const char *name, int largest)
{
    auto refuse = [&](const std::string &what) -> BITMAP * {
        set_toolkit_error("cannot load %s: %s", name, what.c_str());
        return nullptr;
    };
    if (!allegro_started()) return refuse("Allegro is not started (call allegro_init first)");
    if (size > (size_t)LARGEST_BYTES)
        return refuse(format("is %zu bytes, more than the %ld MB read", size, LARGEST_BYTES >> 20));
    try {
        const std::string kind = kind_read_as(bytes, size);
        std::string why, fault;
        BITMAP *picture = nullptr;
        if (kind == "PNG") {
            if (!(fault = png_fault(bytes, size, largest)).empty()) return refuse(fault);
            picture = decode_png(bytes, size, largest, &why);
        } else if (kind == "JPEG") {
            picture = decode_jpeg(bytes, size, largest, &why);
        } else if (kind == "GIF") {
            picture = decode_gif(bytes, size, largest, &why);
        } else if (kind == "BMP") {
            bmp_layout layout;
            if (!(fault = bmp_fault(bytes, size, largest, &layout)).empty()) return refuse(fault);
            std::vector<unsigned char> corrected = corrected_bmp(bytes, layout);
            picture = decode_stb(corrected.data(), corrected.size(), "BMP", layout.width, layout.height, &why);
        } else {
            // The sides come from the decoder's own reading of the header, held to the limit,
            // then the bytes the header implies are counted before anything is decoded.
            if (kind == "PNM" && !(fault = pnm_fault(bytes, size, largest)).empty()) return refuse(fault);
            int w = 0, h = 0, channels = 0;
            stbi__context header;
            stbi__start_mem(&header, bytes, (int)size);
            int known = kind == "PNM" ? stbi__pnm_info(&header, &w, &h, &channels)
                                      : stbi__tga_info(&header, &w, &h, &channels);
            if (!known) {
                if (kind == "TGA") return refuse("not a picture read here (PNG, JPEG, BMP, GIF, TGA, PPM or PGM)");
                return refuse(format("not a readable %s picture (%s)", kind.c_str(), stbi_failure_reason()));
            }
            if (w <= 0 || h <= 0) return refuse(format("it is an empty %dx%d picture", w, h));
            if (w > largest || h > largest)
                return refuse(format("it is %dx%d pixels, more than the %dx%d allowed", w, h, largest, largest));
            if (kind == "TGA" && !(fault = tga_fault(bytes, size, largest)).empty()) return refuse(fault);
            picture = decode_stb(bytes, size, kind.c_str(), w, h, &why);
        }
        if (!picture) return refuse(why);
        return picture;
    } catch (const std::bad_alloc &) {
        return refuse("out of memory for the picture");
    } catch (...) {
        return refuse("it could not be read");
    }
}

}  // namespace image

BITMAP *load_image(const char *path)
{
    if (!path) {
        set_toolkit_error("load_image: no file name");
        return nullptr;
    }
    try {
        std::vector<unsigned char> bytes;
        std::string why_not;
        if (!image::read_file(path, &bytes, &why_not)) {
            set_toolkit_error("cannot load %s: %s", path, why_not.c_str());
            return nullptr;
        }
        return image::decode(bytes.data(), bytes.size(), path, IMAGE_LARGEST_SIDE);
    } catch (...) {
        set_toolkit_error("cannot load %s: out of memory for the file", path);
        return nullptr;
    }
}

BITMAP *load_image_memory(const void *bytes, size_t size, const char *name)
{
    if (!name) {
        set_toolkit_error("load_image_memory: no name for the picture");
        return nullptr;
    }
    if (!bytes) {
        set_toolkit_error("cannot load %s: no bytes", name);
        return nullptr;
    }
    return image::decode((const unsigned char *)bytes, size, name, IMAGE_LARGEST_SIDE);
}

BITMAP *alpha_to_mask(BITMAP *image, int threshold)
{
    if (!image) {
        set_toolkit_error("alpha_to_mask: no image");
        return nullptr;
    }
    if (bitmap_color_depth(image) != 32) {
        set_toolkit_error("alpha_to_mask: the image is %d bits deep, not 32", bitmap_color_depth(image));
        return nullptr;
    }
    if (threshold < 0 || threshold > 256) {
        set_toolkit_error("alpha_to_mask: threshold %d is outside 0 to 256", threshold);
        return nullptr;
    }
    BITMAP *keyed = create_bitmap_ex(32, image->w, image->h);
    if (!keyed) {
        set_toolkit_error("alpha_to_mask: out of memory for a %dx%d bitmap", image->w, image->h);
        return nullptr;
    }
    const uint32_t nudged = makecol32(255, 0, 254);
    for (int y = 0; y < image->h; y++) {
        const uint32_t *from = (const uint32_t *)image->line[y];
        uint32_t *to = (uint32_t *)keyed->line[y];
        for (int x = 0; x < image->w; x++) {
            uint32_t c = from[x];
            if ((int)geta32(c) < threshold) {
                to[x] = MASK_COLOR_32;
            } else {
                uint32_t colour = makecol32(getr32(c), getg32(c), getb32(c));
                to[x] = colour == (uint32_t)MASK_COLOR_32 ? nudged : colour;
            }
        }
    }
    return keyed;
}
