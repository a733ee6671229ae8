// Guarded loading of the demo's sprite data file and background picture.
#include "app/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fx/image.h"
#include "present/error.h"

namespace assets {

namespace {

// The largest file read, and the largest unpacked data file, in bytes.
const long LARGEST_FILE = 256L << 20;
const long LARGEST_UNPACKED = 256L << 20;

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

// The whole file at path, or "" in why_not's place: "file not found", "is a directory", ...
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
    if (st.st_size > LARGEST_FILE) {
        *why_not = format("is %lld bytes, more than the %ld MB read", (long long)st.st_size, LARGEST_FILE >> 20);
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

// Walks count objects from p to end (one level of a data file), checking that every property
// and object lies wholly inside. Object types whose Allegro loaders would trust their contents
// unchecked are refused; nested data files are walked in turn.
std::string walk(const unsigned char *p, const unsigned char *end, long count, int depth, const std::string &where)
{
    if (depth > 8) return where + "nests data files too deep";
    for (long k = 0; k < count; k++) {
        std::string which = where + "object " + std::to_string(k);
        unsigned type;
        for (;;) {  // properties, then the object's type
            if (end - p < 4) return which + " is cut short (the file ends early)";
            type = be32(p);
            p += 4;
            if (type != (unsigned)DAT_PROPERTY) break;
            if (end - p < 8) return which + " is cut short in a property (the file ends early)";
            long size = (int)be32(p + 4);
            if (size < 0 || size > end - p - 8) return which + " has a property longer than the file";
            p += 8 + size;
        }
        if (end - p < 8) return which + " is cut short in its size (the file ends early)";
        long stored = (int)be32(p), unpacked = (int)be32(p + 4);
        p += 8;
        if (stored < 0 || stored > end - p)
            return format("%s claims %ld bytes, but the file ends %ld bytes on", which.c_str(), stored, long(end - p));
        if (unpacked < 0)
            return which + " is compressed on its own (dat -c1), which is not read here: store the file "
                           "with -c0 or -c2";
        if (unpacked != stored) return which + " has two different sizes";
        if (k == 0 && depth == 0 && type != (unsigned)DAT_BITMAP) return "object 0 is not a bitmap";
        if (type == (unsigned)DAT_BITMAP) {
            std::string fault = bitmap_fault(p, stored, which);
            if (!fault.empty()) return fault;
        } else if (type == (unsigned)DAT_FILE) {
            if (stored < 4) return which + " is a data file cut short";
            long inner = (int)be32(p);
            if (!count_fits(inner, stored - 4))
                return format("%s is a data file claiming %ld objects in %ld bytes", which.c_str(), inner, stored - 4);
            std::string fault = walk(p + 4, p + stored, inner, depth + 1, which + ", ");
            if (!fault.empty()) return fault;
        } else if (type == (unsigned)DAT_FONT || type == (unsigned)DAT_SAMPLE || type == (unsigned)DAT_MIDI ||
                   type == (unsigned)DAT_PATCH || type == (unsigned)DAT_FLI || type == (unsigned)DAT_RLE_SPRITE ||
                   type == (unsigned)DAT_C_SPRITE || type == (unsigned)DAT_XC_SPRITE ||
                   type == (unsigned)DAT_END) {
            // DAT_END marks the free slots of Allegro's table of object types: an object of that
            // type would be handed to a free slot's loader, which is null.
            return which + " is of type " + type_name(type) + ", which is not read here";
        }
        p += stored;
    }
    return "";
}

}  // namespace

std::string datafile_fault(const unsigned char *bytes, size_t size)
{
    if (size < 8 || memcmp(bytes, "ALL.", 4) != 0) return "not a readable Allegro data file";
    long count = (int)be32(bytes + 4);
    if (count == 0) return "holds no objects";
    if (!count_fits(count, long(size - 8)))
        return format("not a readable Allegro data file (it claims %ld objects)", count);
    return walk(bytes + 8, bytes + size, count, 0, "");
}

bool sprite_file_sound(const char *path, std::string *why)
{
    std::vector<unsigned char> raw;
    std::string fault;
    auto refuse = [&](const std::string &what) {
        *why = std::string("cannot load ") + path + ": " + what;
        return false;
    };
    if (!read_file(path, &raw, &fault)) return refuse(fault);
    if (raw.size() < 4 || (memcmp(raw.data(), "slh.", 4) != 0 && memcmp(raw.data(), "slh!", 4) != 0))
        return refuse("not a readable Allegro data file");

    std::vector<unsigned char> unpacked;
    if (raw[3] == '.') {
        unpacked.assign(raw.begin() + 4, raw.end());
    } else {
        // Packed as a whole: Allegro's packfile layer unpacks the stream, which only ever reads
        // what the file holds; the unpacked bytes are then checked like a plain file's.
        PACKFILE *f = pack_fopen(path, F_READ_PACKED);
        if (!f) return refuse("not a readable Allegro data file");
        std::vector<unsigned char> block(1 << 16);
        long n;
        while ((n = pack_fread(block.data(), (long)block.size(), f)) > 0) {
            unpacked.insert(unpacked.end(), block.begin(), block.begin() + n);
            if ((long)unpacked.size() > LARGEST_UNPACKED) {
                pack_fclose(f);
                return refuse(format("unpacks to more than %ld MB", LARGEST_UNPACKED >> 20));
            }
        }
        pack_fclose(f);
    }
    fault = datafile_fault(unpacked.data(), unpacked.size());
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

BITMAP *load_background(const char *path, RGB *palette, std::string *why)
{
    std::vector<unsigned char> raw;
    std::string fault;
    auto refuse = [&](const char *verb, const std::string &what) {
        *why = std::string(verb) + " " + path + ": " + what;
        return nullptr;
    };
    if (!read_file(path, &raw, &fault)) return refuse("cannot load", fault);
    if (raw.size() < 2 || raw[0] != 'B' || raw[1] != 'M') return refuse("cannot load", "not a readable BMP picture");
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
