// Pictures read with stb_image into 32-bit bitmaps with alpha. Every file is checked before the
// decoder sees it: a BMP's header is read here field by field and the picture handed over in a
// corrected copy whose every field stb_image reads as this check did; the other formats' sizes
// come from the decoder's own header reading (stbi_info) and are held to the limit first.
#include "fx/image.h"
#include "fx/image_internal.h"
#include "present/error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// The decoder is compiled in here with its functions private to this file, so a program that
// links another copy of stb_image meets no clash. Formats not read are left out: JPEG among them,
// whose decoder here writes past its Huffman table on a crafted file (a table of more than 256
// codes). The header is
// a system header to the build, so its own warnings stay its own.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_JPEG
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

}  // namespace

std::string png_fault(const unsigned char *b, size_t size, int largest)
{
    // The sides, read as the decoder reads them (big-endian, unsigned), judged before it judges
    // them: its own refusal of huge sides would not say the limit.
    if (size >= 24 && memcmp(b + 12, "IHDR", 4) == 0) {
        unsigned long w = be32(b + 16), h = be32(b + 20);
        if (w > (unsigned long)largest || h > (unsigned long)largest)
            return format("it is %lux%lu pixels, more than the %dx%d allowed", w, h, largest, largest);
    }
    // Every chunk within the file: the decoder sets aside the room a data chunk claims before it
    // reads it, so a few bytes claiming a gigabyte would take a gigabyte.
    size_t at = 8;
    while (at < size) {
        if (size - at < 12) return format("not a readable PNG picture (cut short at byte %zu)", at);
        uint32_t length = be32(b + at);
        if (length > size - at - 12)
            return format("not a readable PNG picture (a chunk at byte %zu claims %u bytes, more than the file holds)",
                          at, length);
        if (memcmp(b + at + 4, "IEND", 4) == 0) return "";
        at += 12 + (size_t)length;
    }
    return "not a readable PNG picture (cut short: it has no end chunk)";
}

std::string pnm_fault(const unsigned char *b, size_t size, int largest)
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

BITMAP *decode(const unsigned char *bytes, size_t size, const char *name, int largest)
{
    auto refuse = [&](const std::string &what) -> BITMAP * {
        set_toolkit_error("cannot load %s: %s", name, what.c_str());
        return nullptr;
    };
    if (size > (size_t)LARGEST_BYTES)
        return refuse(format("is %zu bytes, more than the %ld MB read", size, LARGEST_BYTES >> 20));
    try {
        std::vector<unsigned char> corrected;
        const char *kind = kind_of(bytes, size);
        int w = 0, h = 0, channels = 0;
        if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
            kind = "BMP";
            bmp_layout layout;
            std::string fault = bmp_fault(bytes, size, largest, &layout);
            if (!fault.empty()) return refuse(fault);
            corrected = corrected_bmp(bytes, layout);
            bytes = corrected.data();
            size = corrected.size();
            w = layout.width;
            h = layout.height;
        } else {
            if (kind && !strcmp(kind, "PNG")) {
                std::string fault = png_fault(bytes, size, largest);
                if (!fault.empty()) return refuse(fault);
            }
            if (kind && !strcmp(kind, "PNM")) {
                std::string fault = pnm_fault(bytes, size, largest);
                if (!fault.empty()) return refuse(fault);
            }
            if (kind && !strcmp(kind, "JPEG"))
                return refuse("it is a JPEG picture, which is not read here: save it as PNG");
            // The other sizes come from the decoder's own reading of the header of the format the
            // file announces (a TGA announces none, and is the format tried last).
            stbi__context header;
            stbi__start_mem(&header, bytes, (int)size);
            int known = !kind                   ? stbi__tga_info(&header, &w, &h, &channels)
                        : !strcmp(kind, "PNG")  ? stbi__png_info(&header, &w, &h, &channels)
                        : !strcmp(kind, "GIF")  ? stbi__gif_info(&header, &w, &h, &channels)
                                                : stbi__pnm_info(&header, &w, &h, &channels);
            if (!known) {
                if (!kind) return refuse("not a picture read here (PNG, BMP, GIF, TGA, PPM or PGM)");
                return refuse(format("not a readable %s picture (%s)", kind, stbi_failure_reason()));
            }
            if (!kind) kind = "TGA";
            if (w <= 0 || h <= 0) return refuse(format("it is an empty %dx%d picture", w, h));
            if (w > largest || h > largest)
                return refuse(format("it is %dx%d pixels, more than the %dx%d allowed", w, h, largest, largest));
        }
        // The decoder gives the file's own channels (grey, grey and alpha, RGB or RGBA), spread to
        // RGBA here: its own conversion of 16-bit samples to 8 bits and 4 channels at once reads
        // past its buffer.
        int got_w = 0, got_h = 0;
        channels = 0;
        unsigned char *pixels = stbi_load_from_memory(bytes, (int)size, &got_w, &got_h, &channels, 0);
        if (!pixels) return refuse(format("not a readable %s picture (%s)", kind, stbi_failure_reason()));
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
        if (got_w != w || got_h != h)
            return refuse(format("its header says %dx%d but its pixels are %dx%d", w, h, got_w, got_h));
        if (channels < 1 || channels > 4) return refuse(format("it has %d channels", channels));
        if (!picture) return refuse(format("out of memory for a %dx%d picture", w, h));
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
