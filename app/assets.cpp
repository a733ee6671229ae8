// Guarded loading of the demo's sprite data file and background picture.
#include "app/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fx/image.h"
#include "base/error.h"

namespace assets {

namespace {

// The largest file read, in bytes.
const long LARGEST_FILE = 256L << 20;
// The most a packed data file may unpack to, in bytes: object 0 as the largest bitmap taken
// (4096 x 4096 at 4 bytes a pixel) and a megabyte for its header, its properties and the other
// objects. Unpacking costs time, about 4 ms a megabyte, and a packed file may unpack to nine
// times its size, so it is bounded by what the demo can use.
const long LARGEST_UNPACKED = (long)LARGEST_SPRITE * LARGEST_SPRITE * 4 + (1L << 20);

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

// The whole file at path, or its first `most` bytes when most is not negative; false with what is
// wrong in why_not: "file not found", "is a directory", ... Opened without blocking, so that a
// FIFO with no writer is refused rather than waited on.
bool read_file(const char *path, std::vector<unsigned char> *bytes, std::string *why_not, long most = -1)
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
    if (st.st_size > LARGEST_FILE) {
        *why_not = format("is %lld bytes, more than the %ld MB read", (long long)st.st_size, LARGEST_FILE >> 20);
        return false;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        *why_not = strerror(errno);
        return false;
    }
    bytes->resize(most >= 0 && most < st.st_size ? most : st.st_size);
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

unsigned be32(const unsigned char *p) { return unsigned(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
int be16(const unsigned char *p) { return p[0] << 8 | p[1]; }
unsigned le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24; }
int le16(const unsigned char *p) { return p[0] | p[1] << 8; }

// A four-letter object type as text, with anything unprintable shown as '?'.
std::string type_name(unsigned type)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char(type >> shift);
        s += c >= 32 && c < 127 ? c : '?';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What is wrong with a bitmap object's contents, or "". which names it ("object 0").
std::string bitmap_fault(const unsigned char *p, long size, const std::string &which)
{
    if (size < 6) return which + " is a bitmap cut short in its header";
    int bits = (short)be16(p), w = be16(p + 2), h = be16(p + 4);
    // Allegro stores a 32-bit bitmap as 3 bytes a pixel, and one with alpha (-32) as 4.
    int bytes = bits == -32 ? 4 : bits == 32 ? 3 : (bits + 7) / 8;
    if (bits == -32) bits = 32;
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return format("%s is a bitmap of %d bits per pixel, which is not a bitmap depth", which.c_str(), bits);
    if (bits == 8)
        return which + " is an 8-bit bitmap, whose colours need a palette the file does not give: store it at "
                       "32 bits (dat -bpp 32)";
    if (w == 0 || h == 0) return format("%s is an empty %dx%d bitmap", which.c_str(), w, h);
    if (w > LARGEST_SPRITE || h > LARGEST_SPRITE)
        return format("%s is a %dx%d bitmap, larger than the %dx%d allowed", which.c_str(), w, h, LARGEST_SPRITE,
                      LARGEST_SPRITE);
    long need = 6 + long(w) * h * bytes;
    if (size < need)
        return format("%s, a %dx%d bitmap, holds %ld of its %ld bytes", which.c_str(), w, h, size, need);
    return "";
}

// Whether a data file's count of objects can be what bytes hold. Allegro's loader takes the count
// as it is, signed: a negative one makes it write past the block it allocates for the objects,
// or free it twice. Each object takes at least 12 bytes: its type and two sizes.
bool count_fits(long count, long bytes) { return count >= 0 && count <= bytes / 12; }

// The bytes of an unpacked data file ("ALL." and on), read once from the front: from memory, or
// unpacked from a packed file as the walk asks for them, so that no more than a block is held.
struct byte_stream {
    virtual ~byte_stream() = default;
    // Up to n bytes into out, or skipped when out is null; how many there were.
    virtual long take(unsigned char *out, long n) = 0;
    long at = 0;  // bytes taken so far
};

struct memory_stream : byte_stream {
    const unsigned char *bytes;
    long size;
    memory_stream(const unsigned char *b, long n) : bytes(b), size(n) {}
    long take(unsigned char *out, long n) override
    {
        long got = n < size - at ? n : size - at;
        if (out) memcpy(out, bytes + at, got);
        at += got;
        return got;
    }
};

// Unpacked by Allegro's packfile layer, which only ever reads what the file holds.
struct packed_stream : byte_stream {
    PACKFILE *file;
    std::vector<unsigned char> block = std::vector<unsigned char>(1 << 16);
    explicit packed_stream(PACKFILE *f) : file(f) {}
    long take(unsigned char *out, long n) override
    {
        long got = 0;
        while (got < n) {
            long want = n - got;
            if (!out && want > (long)block.size()) want = (long)block.size();
            long n_read = pack_fread(out ? out + got : block.data(), want, file);
            if (n_read <= 0) break;
            got += n_read;
            at += n_read;
            if (n_read < want) break;
        }
        return got;
    }
};

// Up to n bytes of s into out (null: skipped), but none past end; how many there were.
long take_within(byte_stream &s, long end, unsigned char *out, long n)
{
    if (n > end - s.at) n = end - s.at;
    return n > 0 ? s.take(out, n) : 0;
}

// Walks count objects of s up to end (one level of a data file), checking that every property
// and object lies wholly inside. Object types whose Allegro loaders would trust their contents
// unchecked are refused; nested data files are walked in turn. end_known is false at the top
// level of a packed file, whose end is found only by reading: end is then the most it may unpack to.
std::string walk(byte_stream &s, long end, bool end_known, long count, int depth, const std::string &where)
{
    if (depth > 8) return where + "nests data files too deep";
    auto too_long = [&](const std::string &which, long claimed) {
        return format("%s claims %ld bytes, more than the %ld MB a packed data file may unpack to", which.c_str(),
                      claimed, end >> 20);
    };
    unsigned char b[8];
    for (long k = 0; k < count; k++) {
        std::string which = where + "object " + std::to_string(k);
        unsigned type;
        for (;;) {  // properties, then the object's type
            if (take_within(s, end, b, 4) < 4) return which + " is cut short (the file ends early)";
            type = be32(b);
            if (type != (unsigned)DAT_PROPERTY) break;
            if (take_within(s, end, b, 8) < 8) return which + " is cut short in a property (the file ends early)";
            long size = (int)be32(b + 4);
            if (size < 0 || (end_known && size > end - s.at)) return which + " has a property longer than the file";
            if (size > end - s.at) return too_long(which + "'s property", size);
            if (take_within(s, end, nullptr, size) < size) return which + " has a property longer than the file";
        }
        if (take_within(s, end, b, 8) < 8) return which + " is cut short in its size (the file ends early)";
        long stored = (int)be32(b), unpacked = (int)be32(b + 4);
        const long start = s.at;
        auto ends_early = [&]() {
            return format("%s claims %ld bytes, but the file ends %ld bytes on", which.c_str(), stored,
                          long(s.at - start));
        };
        if (stored < 0 || (end_known && stored > end - s.at))
            return format("%s claims %ld bytes, but the file ends %ld bytes on", which.c_str(), stored, end - s.at);
        if (stored > end - s.at) return too_long(which, stored);
        if (unpacked < 0)
            return which + " is compressed on its own (dat -c1), which is not read here: store the file "
                           "with -c0 or -c2";
        if (unpacked != stored) return which + " has two different sizes";
        if (k == 0 && depth == 0 && type != (unsigned)DAT_BITMAP) return "object 0 is not a bitmap";
        const long object_end = start + stored;
        if (type == (unsigned)DAT_BITMAP) {
            unsigned char header[6];
            long want = stored < 6 ? stored : 6;
            long rest = stored - want;
            if (take_within(s, object_end, header, want) < want) return ends_early();
            if (take_within(s, object_end, nullptr, rest) < rest) return ends_early();
            std::string fault = bitmap_fault(header, stored, which);
            if (!fault.empty()) return fault;
        } else if (type == (unsigned)DAT_FILE) {
            if (stored < 4) return which + " is a data file cut short";
            if (take_within(s, object_end, b, 4) < 4) return ends_early();
            long inner = (int)be32(b);
            if (!count_fits(inner, stored - 4))
                return format("%s is a data file claiming %ld objects in %ld bytes", which.c_str(), inner, stored - 4);
            std::string fault = walk(s, object_end, true, inner, depth + 1, which + ", ");
            if (!fault.empty()) return fault;
            long rest = object_end - s.at;  // what the inner objects leave, as Allegro's loader skips it
            if (take_within(s, object_end, nullptr, rest) < rest) return ends_early();
        } else if (type == (unsigned)DAT_FONT || type == (unsigned)DAT_SAMPLE || type == (unsigned)DAT_MIDI ||
                   type == (unsigned)DAT_PATCH || type == (unsigned)DAT_FLI || type == (unsigned)DAT_RLE_SPRITE ||
                   type == (unsigned)DAT_C_SPRITE || type == (unsigned)DAT_XC_SPRITE ||
                   type == (unsigned)DAT_END) {
            // DAT_END marks the free slots of Allegro's table of object types: an object of that
            // type would be handed to a free slot's loader, which is null.
            return which + " is of type " + type_name(type) + ", which is not read here";
        } else if (take_within(s, object_end, nullptr, stored) < stored) {
            return ends_early();
        }
    }
    return "";
}

// What is wrong with the data file s holds, its end known (a plain file's size) or not (a packed
// file's, at most end).
std::string stream_fault(byte_stream &s, long end, bool end_known)
{
    unsigned char b[8];
    if (take_within(s, end, b, 8) < 8 || memcmp(b, "ALL.", 4) != 0) return "not a readable Allegro data file";
    long count = (int)be32(b + 4);
    if (count == 0) return "holds no objects";
    if (!count_fits(count, end - 8)) return format("not a readable Allegro data file (it claims %ld objects)", count);
    return walk(s, end, end_known, count, 0, "");
}

}  // namespace

std::string datafile_fault(const unsigned char *bytes, size_t size)
{
    if (size > (size_t)LONG_MAX) return "not a readable Allegro data file";
    memory_stream s(bytes, (long)size);
    return stream_fault(s, (long)size, true);
}

bool sprite_file_sound(const char *path, std::string *why)
{
    std::vector<unsigned char> raw;
    std::string fault;
    auto refuse = [&](const std::string &what) {
        *why = std::string("cannot load ") + path + ": " + what;
        return false;
    };
    if (!read_file(path, &raw, &fault, 4)) return refuse(fault);
    if (raw.size() < 4 || (memcmp(raw.data(), "slh.", 4) != 0 && memcmp(raw.data(), "slh!", 4) != 0))
        return refuse("not a readable Allegro data file");

    if (raw[3] == '.') {
        if (!read_file(path, &raw, &fault)) return refuse(fault);
        if (raw.size() < 4) return refuse("not a readable Allegro data file");
        fault = datafile_fault(raw.data() + 4, raw.size() - 4);
    } else {
        // Packed as a whole: the unpacked stream is walked as it is unpacked, never held, and
        // refused at the first object or property that would take it past LARGEST_UNPACKED.
        PACKFILE *f = pack_fopen(path, F_READ_PACKED);
        if (!f) return refuse("not a readable Allegro data file");
        packed_stream s(f);
        fault = stream_fault(s, LARGEST_UNPACKED, false);
        pack_fclose(f);
    }
    if (!fault.empty()) return refuse(fault);
    return true;
}

DATAFILE *load_sprite_file(const char *path, std::string *why)
{
    auto refuse = [&](const std::string &what) {
        *why = std::string("cannot load ") + path + ": " + what;
        return nullptr;
    };
    if (!sprite_file_sound(path, why)) return nullptr;
    DATAFILE *dat = load_datafile(path);
    if (!dat) return refuse("not a readable Allegro data file");
    if (dat[0].type != DAT_BITMAP || !dat[0].dat) {
        unload_datafile(dat);
        return refuse("object 0 is not a bitmap");
    }
    BITMAP *image = (BITMAP *)dat[0].dat;
    if (bitmap_color_depth(image) != 32) {
        // blit converts between depths, magenta included; the data file then owns the copy.
        BITMAP *deep = create_bitmap_ex(32, image->w, image->h);
        if (!deep) {
            unload_datafile(dat);
            return refuse("out of memory for object 0 at 32 bits");
        }
        blit(image, deep, 0, 0, 0, 0, image->w, image->h);
        destroy_bitmap(image);
        dat[0].dat = deep;
    }
    return dat;
}

namespace {

// Reads the background's bytes and checks that they are a BMP at all; false with why filled.
bool read_background(const char *path, std::vector<unsigned char> *raw, std::string *why)
{
    std::string fault;
    if (!read_file(path, raw, &fault)) {
        *why = std::string("cannot load ") + path + ": " + fault;
        return false;
    }
    if (raw->size() < 2 || (*raw)[0] != 'B' || (*raw)[1] != 'M') {
        *why = std::string("cannot load ") + path + ": not a readable BMP picture";
        return false;
    }
    return true;
}

}  // namespace

bool background_found(const char *path, std::string *why)
{
    std::vector<unsigned char> raw;
    return read_background(path, &raw, why);
}

BITMAP *load_background(const char *path, RGB *palette, std::string *why)
{
    std::vector<unsigned char> raw;
    auto refuse = [&](const char *verb, const std::string &what) {
        *why = std::string(verb) + " " + path + ": " + what;
        return nullptr;
    };
    if (!read_background(path, &raw, why)) return nullptr;
    // The toolkit's loader checks the header before its decoder sees it; its line names the file.
    BITMAP *picture = load_image_memory(raw.data(), raw.size(), path);
    if (!picture) {
        *why = toolkit_error;
        return nullptr;
    }
    if (picture->w < 640 || picture->h < 480) {
        std::string what = format("it is %dx%d, smaller than 640x480", picture->w, picture->h);
        destroy_bitmap(picture);
        return refuse("cannot use", what);
    }
    // The background is opaque whatever alpha the file gives: its top byte is left 0, as
    // makecol32 leaves it.
    for (int y = 0; y < picture->h; y++) {
        uint32_t *row = (uint32_t *)picture->line[y];
        for (int x = 0; x < picture->w; x++) row[x] = makecol32(getr32(row[x]), getg32(row[x]), getb32(row[x]));
    }

    // A picture with a colour table gives its palette, as Allegro's own loader does. The loader
    // has read this header already, so its fields lie inside the file.
    unsigned header = le32(raw.data() + 14);
    int bits = header == 12 ? le16(raw.data() + 24) : le16(raw.data() + 28);
    if (palette && bits <= 8) {
        int entry = header == 12 ? 3 : 4;
        unsigned used = header >= 40 ? le32(raw.data() + 46) : 0;
        if (used == 0 || used > (1u << bits)) used = 1u << bits;
        size_t at = 14 + header;
        for (unsigned i = 0; i < used && at + entry * (i + 1) <= le32(raw.data() + 10); i++) {
            const unsigned char *e = raw.data() + at + entry * i;
            palette[i].r = e[2] >> 2;
            palette[i].g = e[1] >> 2;
            palette[i].b = e[0] >> 2;
        }
    }
    return picture;
}

bool background_sound(const char *path, std::string *why)
{
    BITMAP *picture = load_background(path, nullptr, why);
    if (!picture) return false;
    destroy_bitmap(picture);
    return true;
}

}  // namespace assets
