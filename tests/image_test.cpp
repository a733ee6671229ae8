// The picture loader against ImageMagick: every kind of file it promises to read, made by
// ImageMagick at test time (or rewritten here from one ImageMagick made), read back pixel for
// pixel against ImageMagick's own decode; bad files refused with one line, or read the same on
// every load; the colour-keyed form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "fx/image.h"
#include "base/error.h"
#include "crafted_bmp.h"
#include "process.h"

namespace {

// A scratch directory, removed afterwards.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        // mkdtemp replaces the trailing XXXXXX in place with a unique name, so the pattern must be
        // a writable array rather than a string literal.
        char pattern[] = "/tmp/nuvolagl-image-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Removes the whole tree through the shell when the scratch_dir goes out of scope. That
    // includes every file convert wrote, and the folder and FIFO the refusal test makes.
    ~scratch_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Joins a name onto the directory, so dir / "a.png" gives path/a.png. Every file of a test is
    // placed this way.
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Writes the bytes unchanged in binary mode. The temporary stream is flushed and closed at the end
// of the statement, before any later reader opens the file.
void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

unsigned le32(const std::string &b, size_t at)
{
    // Reads the 32-bit little-endian value at byte at, the order BMP headers store their fields
    // in. The top byte is widened to unsigned before shifting, so a byte of 128 or more does not
    // shift into an int's sign bit.
    return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8 | (unsigned char)b[at + 2] << 16 |
           unsigned((unsigned char)b[at + 3]) << 24;
}

// The picture's pixels as ImageMagick decodes them: w x h RGBA bytes, top row first.
std::string imagemagick_rgba(const std::string &file, int w, int h)
{
    std::string out;
    // Runs convert on the file and reads its raw 8-bit RGBA from the pipe. Its errors are
    // discarded, so a convert that fails shows only as a result of the wrong size.
    if (FILE *p = popen(("convert '" + file + "' -depth 8 rgba:- 2>/dev/null").c_str(), "r")) {
        char block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof block, p)) > 0) out.append(block, n);
        pclose(p);
    }
    // A decode of the wrong size is reported here. The callers then skip the pixel comparison,
    // because their loops run only while want holds exactly W*H*4 bytes.
    EXPECT_EQ(out.size(), size_t(w) * h * 4) << "ImageMagick's decode of " << file;
    return out;
}

// The source picture: odd sides, so that rows need padding; colours that differ in every
// channel, alpha in steps, and a band of opaque magenta.
const int W = 37, H = 23;
std::string source_rgba()
{
    std::string s;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Row 5 is entirely opaque magenta. Every other pixel takes red from x, green from y
            // and blue from x*y, the blue wrapping at 256.
            bool magenta = y == 5;
            s += char(magenta ? 255 : x * 7);
            s += char(magenta ? 0 : y * 11);
            s += char(magenta ? 255 : (x * y * 3) & 255);
            // Columns 0 to 3 are fully transparent outside row 5. Elsewhere alpha steps with x and
            // y: for example x=4, y=0 gives 68.
            s += char(magenta ? 255 : x < 4 ? 0 : (x * 17 + y) & 255);
        }
    return s;
}

// A BMP with a 16-bit 5-6-5 picture rewritten with another information header: header bytes
// (40 with the masks after it, 52 or 56 with them inside), the pixels unchanged.
std::string with_header(const std::string &v5, unsigned header)
{
    // Byte 10 of a BMP holds the offset where its pixels start. Everything from there on is
    // carried over as it is.
    unsigned at = le32(v5, 10);
    std::string pixels = v5.substr(at), masks;
    // The 5-6-5 red, green and blue masks and a zero alpha mask, each as 4 little-endian bytes, 16
    // bytes in all.
    for (unsigned m : {0xF800u, 0x07E0u, 0x001Fu, 0u}) masks += std::string({char(m), char(m >> 8), char(m >> 16), char(m >> 24)});
    // Keeps the first 40 bytes of the V5 information header, whose first field, the header size,
    // is then overwritten with the new size.
    std::string info = v5.substr(14, 40);
    put_le(info, 0, header, 4);
    // A 52-byte header carries the three colour masks inside it, and a 56-byte header also carries
    // the alpha mask. A 40-byte header carries none inside.
    info += header == 52 ? masks.substr(0, 12) : header == 56 ? masks : "";
    // Only with a 40-byte header are the three masks placed after it, between the header and the
    // pixels.
    std::string after = header == 40 ? masks.substr(0, 12) : "";
    // Builds the 14-byte file header with its size and pixel offset zeroed, then fills both in.
    // For header 40 the offset is 14 + 40 + 12 = 66.
    std::string b = "BM" + std::string(12, '\0') + info + after + pixels;
    put_le(b, 2, (unsigned)b.size(), 4);
    put_le(b, 10, 14 + (unsigned)info.size() + (unsigned)after.size(), 4);
    return b;
}

// A bottom-up 24-bit BMP stored top-down instead.
std::string top_down(const std::string &bmp)
{
    // Rows of 24-bit pixels are padded to a multiple of 4 bytes: W=37 gives 111 bytes, rounded up
    // to 112.
    unsigned at = le32(bmp, 10), row = (W * 3 + 3) & ~3u;
    std::string b = bmp;
    // Stored row y takes source row H-1-y. The copy reads from bmp, not b, so no row is read after
    // it has been overwritten.
    for (int y = 0; y < H; y++) b.replace(at + y * row, row, bmp.substr(at + (H - 1 - y) * row, row));
    // A negative height at byte 22 marks the rows as top-down. unsigned(-H) writes -23 in two's
    // complement.
    put_le(b, 22, unsigned(-H), 4);
    return b;
}

// An uncompressed 32-bit TGA stored from the top rewritten as most programs store it: from the bottom.
std::string bottom_up_tga(const std::string &tga)
{
    // Pixels start after the 18-byte header and the image ID, whose length is in byte 0. Rows are
    // 37*4 = 148 bytes, with no padding.
    const unsigned at = 18 + (unsigned char)tga[0], row = W * 4;
    std::string b = tga;
    for (int y = 0; y < H; y++) b.replace(at + y * row, row, tga.substr(at + (H - 1 - y) * row, row));
    // Clearing bit 0x20 of the descriptor at byte 17 marks the origin as bottom-left, which
    // matches the reversed rows.
    b[17] = char(b[17] & ~0x20);
    return b;
}

// Most significant byte first, the order PNG uses for lengths, sizes and CRCs.
std::string be32(unsigned v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// One PNG chunk: length, type, data and the CRC over type and data.
std::string png_chunk(const std::string &type, const std::string &data)
{
    std::string typed = type + data;
    // The CRC covers the type and data but not the length, so the two are joined before crc32 runs
    // over them.
    return be32((unsigned)data.size()) + typed + be32((unsigned)crc32(0, (const Bytef *)typed.data(), typed.size()));
}

// A whole PNG of the given IHDR fields, extra chunks before the image data, and the zlib stream of
// rows (each starting with its filter byte), its Adler-32 made wrong on asking.
std::string png_file(unsigned w, unsigned h, int depth, int colour, const std::string &before, const std::string &rows,
                     bool wrong_adler = false)
{
    // compressBound gives the largest size compress2 can produce for rows of this length, so the
    // buffer is large enough.
    std::vector<unsigned char> z(compressBound(rows.size()));
    // n goes in as the buffer's size and comes back from compress2 as the number of bytes written.
    uLongf n = z.size();
    compress2(z.data(), &n, (const Bytef *)rows.data(), rows.size(), 9);
    // A zlib stream ends in its big-endian Adler-32, so flipping a bit of the last byte spoils
    // only the checksum while the deflate data still inflates.
    if (wrong_adler) z[n - 1] ^= 0x40;
    // IHDR is 13 bytes: width, height, depth and colour type, then the compression, filter and
    // interlace methods, all 0.
    std::string ihdr = be32(w) + be32(h) + char(depth) + char(colour) + std::string(3, '\0');
    // With no extra chunks, the 8-byte signature is followed by the 25-byte IHDR chunk over bytes
    // 8 to 32. That puts the width at 16, the height at 20 and IDAT's length at 33.
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + before +
           png_chunk("IDAT", std::string((const char *)z.data(), n)) + png_chunk("IEND", "");
}

// A file with one byte changed.
std::string flipped(std::string b, size_t at)
{
    // XOR with 0x40 changes exactly one bit, so the byte always differs from the original.
    b[at] = char(b[at] ^ 0x40);
    return b;
}

// Every pixel of a bitmap, for comparing two loads.
std::vector<int> pixels_of(BITMAP *b)
{
    std::vector<int> all;
    // Row by row, top first, so two loads compare equal only if every pixel matches at the same
    // place.
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) all.push_back(getpixel(b, x, y));
    return all;
}

std::string describe(BITMAP *b, int x, int y)
{
    int c = getpixel(b, x, y);
    char s[64];
    // The pixel as r,g,b,a in decimal, for the message that names the first mismatch.
    snprintf(s, sizeof s, "%d,%d,%d,%d", getr32(c), getg32(c), getb32(c), geta32(c));
    return s;
}

}  // namespace

TEST(load_image, ReadsEveryPromisedKindAsImageMagickDoes)
{
    scratch_dir dir;
    write_file(dir / "source.rgba", source_rgba());
    // ImageMagick's arguments for reading the raw source. The size and depth must be given,
    // because a raw RGBA file holds neither.
    const std::string source = "-size " + std::to_string(W) + "x" + std::to_string(H) + " -depth 8 rgba:" + dir / "source.rgba";
    struct made {
        const char *what, *file, *convert;  // convert's arguments between the source and the file
        // Every kind listed here uses 0, so each channel must match exactly.
        int tolerance;                      // per channel
    } kinds[] = {
        {"PNG with alpha", "a.png", "PNG32:", 0},
        {"PNG, 16 bits a channel", "b.png", "-depth 16 PNG64:", 0},
        {"PNG, interlaced", "c.png", "-interlace PNG PNG32:", 0},
        {"PNG, a palette with transparency", "d.png", "-colors 20 PNG8:", 0},
        {"PNG, grey with alpha", "e.png", "-colorspace Gray -type GrayscaleAlpha PNG:", 0},
        {"PNG, opaque colour", "f.png", "-alpha off PNG24:", 0},
        {"PNG, grey, 1 bit", "pg1.png", "-colorspace Gray -threshold 50% -depth 1 -type Bilevel PNG:", 0},
        {"PNG, grey, 2 bits", "pg2.png", "-colorspace Gray -alpha off -depth 2 -define png:bit-depth=2 -define png:color-type=0 PNG:", 0},
        {"PNG, grey, 4 bits", "pg4.png", "-colorspace Gray -alpha off -depth 4 -define png:bit-depth=4 -define png:color-type=0 PNG:", 0},
        {"PNG, grey, 8 bits", "pg8.png", "-colorspace Gray -alpha off -define png:bit-depth=8 -define png:color-type=0 PNG:", 0},
        {"PNG, grey, 16 bits", "pg16.png", "-colorspace Gray -alpha off -depth 16 -define png:color-type=0 PNG:", 0},
        {"PNG, grey with alpha, 16 bits", "pga16.png", "-colorspace Gray -depth 16 -define png:color-type=4 PNG:", 0},
        {"PNG, opaque colour, 16 bits", "prgb16.png", "-alpha off -depth 16 PNG48:", 0},
        {"PNG, a palette, 1 bit", "pp1.png", "-alpha off -colors 2 -define png:bit-depth=1 -define png:color-type=3 PNG:", 0},
        {"PNG, a palette, 2 bits", "pp2.png", "-alpha off -colors 4 -define png:bit-depth=2 -define png:color-type=3 PNG:", 0},
        {"PNG, a palette, 4 bits", "pp4.png", "-alpha off -colors 16 -define png:bit-depth=4 -define png:color-type=3 PNG:", 0},
        {"PNG, a palette, interlaced", "pp8i.png", "-colors 40 -interlace PNG PNG8:", 0},
        {"PNG, grey, 16 bits, interlaced", "pg16i.png", "-colorspace Gray -depth 16 -interlace PNG -define png:color-type=4 PNG:", 0},
        {"JPEG, baseline", "ja.jpg", "-alpha off -quality 90 JPEG:", 0},
        {"JPEG, progressive", "jb.jpg", "-alpha off -interlace JPEG -quality 80 JPEG:", 0},
        {"JPEG, grey", "jc.jpg", "-alpha off -colorspace Gray JPEG:", 0},
        {"JPEG, 4:4:4", "jd.jpg", "-alpha off -sampling-factor 1x1 JPEG:", 0},
        {"GIF with a transparent colour", "g.gif", "-colors 32 GIF:", 0},
        {"GIF, interlaced", "gi.gif", "-colors 32 -interlace GIF GIF:", 0},
        // ImageMagick stores a TGA's rows from the top, and marks them so only when asked.
        {"TGA, 32 bits", "h.tga", "-orient TopLeft TGA:", 0},
        {"TGA, run-length compressed", "i.tga", "-orient TopLeft -compress RLE TGA:", 0},
        {"PPM", "j.ppm", "-alpha off PPM:", 0},
        {"PGM", "k.pgm", "-alpha off -colorspace Gray PGM:", 0},
        {"BMP, OS/2 header, 1 bit", "n.bmp", "-alpha off -colors 2 -type palette -compress none BMP2:", 0},
        {"BMP, OS/2 header, 4 bits", "o.bmp", "-alpha off -colors 16 -type palette -compress none BMP2:", 0},
        {"BMP, OS/2 header, 8 bits", "p.bmp", "-alpha off -colors 200 -type palette -compress none BMP2:", 0},
        {"BMP, OS/2 header, 24 bits", "q.bmp", "-alpha off -type truecolor BMP2:", 0},
        {"BMP, 40-byte header, 1 bit", "r.bmp", "-alpha off -colors 2 -type palette -compress none BMP3:", 0},
        {"BMP, 40-byte header, 4 bits", "s.bmp", "-alpha off -colors 16 -type palette -compress none BMP3:", 0},
        {"BMP, 40-byte header, 8 bits", "t.bmp", "-alpha off -colors 200 -type palette -compress none BMP3:", 0},
        {"BMP, 40-byte header, 24 bits", "u.bmp", "-alpha off -type truecolor BMP3:", 0},
        {"BMP, V5 header, 32 bits with alpha", "v.bmp", "-type truecoloralpha BMP:", 0},
        {"BMP, V5 header, 16 bits 5-6-5", "w.bmp", "-alpha off -define bmp:subtype=RGB565 BMP:", 0},
    };
    for (auto &k : kinds) {
        SCOPED_TRACE(k.what);
        std::string file = dir / k.file;
        // Each kind is written by convert from the same source. Because this is an ASSERT, a
        // convert that fails ends the whole test, not just this kind.
        ASSERT_EQ(std::system(("convert " + source + " " + k.convert + file).c_str()), 0);
        BITMAP *b = load_image(file.c_str());
        ASSERT_TRUE(b) << toolkit_error;
        // Whatever the depth of the file, the loaded bitmap is expected to be 32 bits deep.
        EXPECT_EQ(bitmap_color_depth(b), 32);
        ASSERT_EQ(b->w, W);
        ASSERT_EQ(b->h, H);
        std::string want = imagemagick_rgba(file, W, H);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < H && want.size() == size_t(W) * H * 4; y++)
            for (int x = 0; x < W; x++) {
                // Index i is the pixel's first byte in ImageMagick's row-major RGBA: (y*37+x)*4.
                int c = getpixel(b, x, y), i = (y * W + x) * 4, a = (unsigned char)want[i + 3];
                int got[4] = {getr32(c), getg32(c), getb32(c), geta32(c)};
                bool off = std::abs(got[3] - a) > k.tolerance;
                // Alpha is always compared. Colour is compared only where ImageMagick's alpha is
                // above 0, so the colour of a fully transparent pixel may differ.
                for (int ch = 0; ch < 3 && a > 0; ch++) off |= std::abs(got[ch] - (unsigned char)want[i + ch]) > k.tolerance;
                // wrong++ == 0 is true only for the first mismatch, so first names that pixel and
                // later mismatches are only counted.
                if (off && wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + describe(b, x, y) + " against " +
                            std::to_string((unsigned char)want[i]) + "," + std::to_string((unsigned char)want[i + 1]) +
                            "," + std::to_string((unsigned char)want[i + 2]) + "," + std::to_string(a);
            }
        EXPECT_EQ(wrong, 0) << "first at " << first;
        destroy_bitmap(b);
    }

    // Kinds ImageMagick does not write, made from the pixels of one it did, and compared with
    // ImageMagick's decode of that one. ImageMagick's 16-bit BMP3 says bit fields and gives no
    // masks (the usual 5-5-5 then); ImageMagick's own decode of it is black, so its reference is
    // the same pixels declared 5-5-5 without bit fields.
    ASSERT_EQ(std::system(("convert " + source + " -alpha off -define bmp:subtype=RGB555 BMP3:" + dir / "x.bmp").c_str()), 0);
    // plain555 starts as a copy of the bit-fields file and becomes its reference by changing only
    // the compression field.
    std::string rgb555 = read_whole_file(dir / "x.bmp"), plain555 = rgb555;
    // Compression 3, bit fields, must be in the file's byte 30 for this case to test what it
    // names.
    ASSERT_EQ(le32(rgb555, 30), 3u);
    // Pixels start at 54 = 14 + 40, so no masks lie between the header and the pixels.
    ASSERT_EQ(le32(rgb555, 10), 54u) << "no room for masks";
    // Compression 0 at 16 bits declares plain 5-5-5, which ImageMagick decodes.
    put_le(plain555, 30, 0, 4);
    write_file(dir / "x-plain.bmp", plain555);
    // w.bmp is rewritten into other header sizes, u.bmp is turned top-down, and h.tga is turned
    // bottom-up below.
    const std::string v5 = read_whole_file(dir / "w.bmp"), bottom_up = read_whole_file(dir / "u.bmp");
    const std::string tga = read_whole_file(dir / "h.tga");
    // Image type 2 is uncompressed true colour, which the fixed row arithmetic of bottom_up_tga
    // relies on.
    ASSERT_EQ(tga[2], 2) << "uncompressed";
    // Stray bytes between two markers, as some cameras write: every decoder skips them.
    std::string stray = read_whole_file(dir / "ja.jpg");
    // FF DB starts the JPEG quantisation table segment; the stray bytes go just before it.
    const size_t quantisation = stray.find("\xFF\xDB");
    ASSERT_NE(quantisation, std::string::npos);
    // The explicit length 3 is needed, because a string made from a const char* of zeros would
    // stop at the first NUL and insert nothing.
    stray.insert(quantisation, std::string("\0\0\0", 3));
    struct rewritten {
        const char *what;
        std::string bytes, reference;
    } crafted[] = {
        {"BMP, 40-byte header, 16-bit bit fields with no room for masks", rgb555, "x-plain.bmp"},
        {"BMP, 40-byte header, 16-bit bit fields after it", with_header(v5, 40), "w.bmp"},
        {"BMP, 52-byte header with bit fields", with_header(v5, 52), "w.bmp"},
        {"BMP, 56-byte header with bit fields", with_header(v5, 56), "w.bmp"},
        {"BMP, 24 bits, top-down", top_down(bottom_up), "u.bmp"},
        {"TGA, 32 bits, stored from the bottom", bottom_up_tga(tga), "h.tga"},
        {"JPEG with stray bytes before a marker", stray, "ja.jpg"},
    };
    for (auto &c : crafted) {
        SCOPED_TRACE(c.what);
        // Loaded from memory, with the case's description as the name used in messages.
        BITMAP *b = load_image_memory(c.bytes.data(), c.bytes.size(), c.what);
        ASSERT_TRUE(b) << toolkit_error;
        ASSERT_EQ(b->w, W);
        ASSERT_EQ(b->h, H);
        std::string want = imagemagick_rgba(dir / c.reference, W, H);
        int wrong = 0;
        for (int y = 0; y < H && want.size() == size_t(W) * H * 4; y++)
            for (int x = 0; x < W; x++) {
                int c = getpixel(b, x, y), i = (y * W + x) * 4;
                int a = (unsigned char)want[i + 3];
                // Exact here: alpha must be equal, and the colour too wherever the reference alpha
                // is above 0.
                wrong += geta32(c) != a || (a > 0 && (getr32(c) != (unsigned char)want[i] ||
                                                      getg32(c) != (unsigned char)want[i + 1] ||
                                                      getb32(c) != (unsigned char)want[i + 2]));
            }
        EXPECT_EQ(wrong, 0) << "top-left " << describe(b, 0, 0);
        destroy_bitmap(b);
    }
}

TEST(load_image, RefusesBadFilesWithOneLineNamingThem)
{
    scratch_dir dir;
    write_file(dir / "source.rgba", source_rgba());
    const std::string source = "-size " + std::to_string(W) + "x" + std::to_string(H) + " -depth 8 rgba:" + dir / "source.rgba";
    ASSERT_EQ(std::system(("convert " + source + " PNG32:" + dir / "a.png" + " && convert " + source +
                           " -alpha off -colors 16 -type palette -compress none BMP3:" + dir / "b.bmp" +
                           " && convert " + source + " -alpha off JPEG:" + dir / "c.jpg" + " && convert " + source +
                           " -alpha off -colorspace CMYK JPEG:" + dir / "d.jpg" + " && convert " + source +
                           " -colors 32 GIF:" + dir / "e.gif").c_str()),
              0);
    const std::string png = read_whole_file(dir / "a.png"), bmp = read_whole_file(dir / "b.bmp");
    const std::string jpeg = read_whole_file(dir / "c.jpg"), cmyk = read_whole_file(dir / "d.jpg");
    const std::string gif = read_whole_file(dir / "e.gif");
    // Small PNGs made here: 2x1 RGBA, whose file ends in the image data's Adler-32, its CRC and
    // the end chunk; a 1x1 whose image data inflates to 16 MB.
    const std::string rgba = png_file(2, 1, 8, 6, "", std::string("\0\1\2\3\4\5\6\7\x08", 9));
    // 16 << 20 zero bytes compress to a small stream, while a 1x1 RGBA image needs only 1 + 4 = 5
    // bytes of rows.
    const std::string bomb = png_file(1, 1, 8, 6, "", std::string(16 << 20, '\0'));
    // TGAs: an 18-byte header of 8192x8192 at 32 bits, 4x4 at 32 bits with 10 bytes of pixels, and
    // 4x4 run-length at 24 bits whose one packet covers 3 pixels.
    auto tga_header = [](int type, int w, int h, int bits) {
        // Byte 2 is the image type, bytes 12 and 14 the little-endian width and height, and byte
        // 16 the bits per pixel. The ID length in byte 0 stays 0.
        std::string t(18, '\0');
        t[2] = char(type);
        put_le(t, 12, w, 2);
        put_le(t, 14, h, 2);
        t[16] = char(bits);
        return t;
    };
    // 8192*8192*4 pixel bytes plus the 18-byte header gives the 268435474 bytes named in the
    // expected message.
    const std::string tga_huge = tga_header(2, 8192, 8192, 32);
    // 4*4*4 = 64 pixel bytes plus the header is 82, of which only 18 + 10 = 28 are present.
    const std::string tga_short = tga_header(2, 4, 4, 32) + std::string(10, '\7');
    // Type 10 is run-length true colour. A packet header with 0x80 set repeats the next pixel
    // (0x82 & 0x7F) + 1 = 3 times, so the data stops after 3 of 16 pixels.
    const std::string tga_runs = tga_header(10, 4, 4, 24) + "\x82\x10\x20\x30";
    // Takes the file by value, so each case patches its own copy and the original stays unchanged.
    auto patched = [](std::string b, size_t at, unsigned v, int n) {
        put_le(b, at, v, n);
        return b;
    };
    // Overwrites 4 bytes at at with v, most significant first, the order PNG uses for widths,
    // heights and chunk lengths.
    auto big_endian = [](std::string b, size_t at, unsigned v) {
        std::string bytes;
        for (int i = 0; i < 4; i++) bytes += char(v >> (24 - 8 * i));
        return b.replace(at, 4, bytes);
    };
    std::string os2 = os2_bmp_with_negative_height();
    // Sets depth 32 at byte 28, compression 3 (bit fields) at byte 30 and a 52-byte information
    // header at byte 14, so the three masks sit inside the header at bytes 54, 58 and 62.
    std::string wide_fields = patched(patched(patched(bmp, 28, 32, 2), 30, 3, 4), 14, 52, 4);
    // Ten-bit masks: 0x3FF, 0x3FF << 10 and 0x3FF << 20, which the expected message prints as
    // 000003ff, 000ffc00 and 3ff00000.
    for (int i = 0; i < 3; i++) put_le(wide_fields, 54 + 4 * i, 0x3FFu << (10 * i), 4);

    struct bad {
        const char *what;
        // Each message is only a prefix. Sizes in the messages follow from the headers: for
        // example P6 at 8192x8192 has a 17-byte header plus 201326592 pixel bytes, and the 4x4 PGM
        // needs 11 + 16 = 27 bytes.
        std::string bytes, message;  // the line after "cannot load NAME: "
    } cases[] = {
        {"no bytes", "", "not a picture read here (PNG, JPEG, BMP, GIF, TGA, PPM or PGM)"},
        {"text", "hello, this is no picture at all", "not a picture read here (PNG, JPEG, BMP, GIF, TGA, PPM or PGM)"},
        {"JPEG of zeros", "\xFF\xD8\xFF\xE0" + std::string(100, '\0'), "not a readable JPEG picture ("},
        {"PGM of 16 bits", "P5\n2 1\n65535\n" + std::string(4, '\1'), "it has samples of more than 8 bits, which are not read here"},
        {"PPM 99999999999 wide", "P6\n99999999999 1\n255\n", "its width is more than the 8192 allowed (8192x8192 at most)"},
        {"PNG signature alone", png.substr(0, 8), "not a readable PNG picture ("},
        {"PNG cut in half", png.substr(0, png.size() / 2), "not a readable PNG picture (a chunk at byte "},
        {"PNG whose data claims a gigabyte", big_endian(png, 33, 1u << 30), "not a readable PNG picture (a chunk at byte 33 claims 1073741824 bytes"},
        {"PNG claiming 9000x10", big_endian(png, 16, 9000), "it is 9000x23 pixels, more than the 8192x8192 allowed"},
        {"PNG claiming 100000x100000", big_endian(big_endian(png, 16, 100000), 20, 100000),
         "it is 100000x100000 pixels, more than the 8192x8192 allowed"},
        {"BMP cut short", bmp.substr(0, bmp.size() - 1), "it is cut short: "},
        {"BMP header alone", bmp.substr(0, 30), "not a readable BMP picture (cut short in its header)"},
        {"OS/2 BMP with a negative height", os2, "its header claims 640x65056 pixels, more than the 8192x8192 allowed"},
        {"BMP of height INT_MIN", patched(bmp, 22, 0x80000000u, 4), "its header claims 37x2147483648 pixels"},
        {"BMP of width -1", patched(bmp, 18, 0xFFFFFFFFu, 4), "it is an empty -1x23 picture"},
        {"BMP of 7 bits", patched(bmp, 28, 7, 2), "it has 7 bits per pixel, not a BMP depth"},
        {"BMP with two planes", patched(bmp, 26, 2, 2), "not a readable BMP picture (2 colour planes, not 1)"},
        {"BMP, run-length compressed", patched(bmp, 30, 2, 4), "it is run-length compressed (compression 2)"},
        {"BMP holding a PNG", patched(bmp, 30, 5, 4), "it uses compression 5, which is not read here"},
        {"BMP with an OS/2 2.x header", patched(bmp, 14, 64, 4), "not a readable BMP picture (an OS/2 2.x information header of 64 bytes"},
        {"BMP with a 1000-byte header", patched(bmp, 14, 1000, 4), "not a readable BMP picture (an information header of 1000 bytes)"},
        {"BMP with its pixels in its header", patched(bmp, 10, 20, 4), "its pixels start at byte 20, inside its header"},
        {"BMP with no room for its colours", patched(bmp, 10, 54, 4), "it has no colour table before its pixels"},
        {"PNG whose image data inflates to 16 MB for 1x1 pixels", bomb, "not a readable PNG picture (16"},
        {"PNG with a wrong CRC", flipped(rgba, rgba.size() - 13), "not a readable PNG picture (the IDAT chunk at byte 33 has a wrong CRC)"},
        {"PNG with a wrong Adler-32", png_file(2, 1, 8, 6, "", std::string("\0\1\2\3\4\5\6\7\x08", 9), true),
         "not a readable PNG picture ("},
        {"TGA header claiming 8192x8192", tga_huge, "it is cut short: 18 of its 268435474 bytes"},
        {"TGA cut short", tga_short, "it is cut short: 28 of its 82 bytes"},
        {"TGA whose runs end early", tga_runs, "it is cut short: its runs end after 3 of its 16 pixels"},
        {"PPM header claiming 8192x8192", "P6\n8192 8192\n255\n", "it is cut short: 17 of its 201326609 bytes"},
        {"PGM cut short", "P5\n4 4\n255\n" + std::string(5, '\1'), "it is cut short: 16 of its 27 bytes"},
        {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "not a readable JPEG picture ("},
        {"JPEG header alone", jpeg.substr(0, 200), "not a readable JPEG picture ("},
        {"CMYK JPEG", cmyk, "it is a CMYK JPEG picture, which is not read here"},
        {"GIF cut in half", gif.substr(0, gif.size() / 2), "not a readable GIF picture ("},
        {"GIF screen alone", gif.substr(0, 13), "not a readable GIF picture ("},
        {"BMP with 10-bit bit fields", wide_fields, "its bit fields (red 000003ff, green 000ffc00, blue 3ff00000, alpha 00000000) are not read here"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the message first, so a message left by an earlier case cannot satisfy the check.
        set_toolkit_error("%s", "");
        // Every case is named art.png whatever its bytes, so the kind named in each expected
        // message comes from the bytes, not from the name.
        BITMAP *b = load_image_memory(c.bytes.data(), c.bytes.size(), "art.png");
        EXPECT_FALSE(b);
        if (b) destroy_bitmap(b);
        std::string line = toolkit_error;
        // rfind starting at position 0 can match only at the start, so this checks that the line
        // begins with the name followed by the expected message.
        EXPECT_EQ(line.rfind("cannot load art.png: " + c.message, 0), 0u) << line;
        // The whole refusal must be a single line.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }

    // Files as a user gives them.
    mkdir((dir / "folder.png").c_str(), 0755);
    // The FIFO case means something only if mkfifo succeeded, so failure stops the test here.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    struct {
        std::string path, message;
    } files[] = {
        {dir / "missing.png", "file not found"},
        {dir / "folder.png", "is a directory"},
        {dir / "pipe.png", "is not a regular file"},
    };
    for (auto &f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_FALSE(load_image(f.path.c_str()));
        // Files given by path are refused with the full path in the message, and the whole line is
        // compared exactly.
        EXPECT_EQ(std::string(toolkit_error), "cannot load " + f.path + ": " + f.message);
    }
    EXPECT_FALSE(load_image(nullptr));
    // A null buffer is refused as having no bytes, even though its size is given as 10.
    EXPECT_FALSE(load_image_memory(nullptr, 10, "art.png"));
    EXPECT_EQ(std::string(toolkit_error), "cannot load art.png: no bytes");
}

TEST(load_image, ReadsCraftedFilesTheSameOnEveryLoad)
{
    // A palette of 3 colours whose transparency table covers only the first: the others are
    // opaque; indices past a palette read opaque black. Each file is loaded twice and must give
    // the same pixels, as named.
    struct read {
        const char *what;
        std::string bytes;
        // For 2-bit grey, the row byte 0x1B holds the samples 0, 1, 2 and 3, scaled by 255/3 to 0,
        // 85, 170 and 255.
        std::vector<int> want;  // r, g, b, a of each pixel, left to right
    } cases[] = {
        {"PNG palette with a short transparency table",
         png_file(3, 1, 8, 3, png_chunk("PLTE", std::string("\xFF\0\0\0\xFF\0\0\0\xFF", 9)) + png_chunk("tRNS", std::string(1, '\x40')),
                  std::string("\0\0\1\2", 4)),
         {255, 0, 0, 64, 0, 255, 0, 255, 0, 0, 255, 255}},
        {"PNG using colour 5 of a palette of 2, and colour 2 of 3 at 1 bit",
         png_file(2, 1, 8, 3, png_chunk("PLTE", std::string("\xFF\0\0\0\xFF\0", 6)), std::string("\0\1\5", 3)),
         {0, 255, 0, 255, 0, 0, 0, 255}},
        {"PNG using colour 1 of a palette of 1 at 1 bit",
         png_file(2, 1, 1, 3, png_chunk("PLTE", std::string("\x10\x20\x30", 3)), std::string("\0\x40", 2)),
         {16, 32, 48, 255, 0, 0, 0, 255}},
        {"PNG, 2 bits of grey", png_file(4, 1, 2, 0, "", std::string("\0\x1B", 2)),
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> first;
        // Each file is loaded twice. Every pixel of the second load must equal the first, and each
        // load's row 0 must also equal want.
        for (int load = 0; load < 2; load++) {
            BITMAP *b = load_image_memory(c.bytes.data(), c.bytes.size(), c.what);
            ASSERT_TRUE(b) << toolkit_error;
            std::vector<int> got;
            // Only row 0 is read, since each crafted picture is one pixel high.
            for (int x = 0; x < b->w; x++)
                for (int v : {getr32(getpixel(b, x, 0)), getg32(getpixel(b, x, 0)), getb32(getpixel(b, x, 0)),
                              geta32(getpixel(b, x, 0))})
                    got.push_back(v);
            EXPECT_EQ(got, c.want);
            if (load == 0) first = pixels_of(b);
            else EXPECT_EQ(pixels_of(b), first);
            destroy_bitmap(b);
        }
    }
}

TEST(load_image, RefusesBeforeAllegroIsStarted)
{
    // In a child process of its own, with Allegro shut down there.
    EXPECT_EXIT(
        {
            allegro_exit();
            const std::string bytes = png_file(1, 1, 8, 6, "", std::string(5, '\0'));
            BITMAP *b = load_image_memory(bytes.data(), bytes.size(), "ball.png");
            std::exit(!b && std::string(toolkit_error) ==
                                "cannot load ball.png: Allegro is not started (call allegro_init first)"
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(alpha_to_mask, TurnsAlphaBelowTheThresholdIntoTheMaskColourAndKeepsOpaqueMagentaDrawn)
{
    // A 6x1 image at 32 bits, one pixel for each situation below.
    BITMAP *art = create_bitmap_ex(32, 6, 1);
    // Alpha 0, 127 and 128 straddle the threshold of 128. Then come opaque white, opaque magenta
    // and fully transparent magenta.
    const int pixels[6][4] = {{10, 20, 30, 0}, {10, 20, 30, 127}, {10, 20, 30, 128}, {255, 255, 255, 255},
                              {255, 0, 255, 255}, {255, 0, 255, 0}};
    for (int x = 0; x < 6; x++) putpixel(art, x, 0, makeacol32(pixels[x][0], pixels[x][1], pixels[x][2], pixels[x][3]));
    // At 128, alpha below the threshold becomes the mask colour. Opaque magenta comes out with
    // blue 254, so it is not taken for the mask. At 0 nothing is masked; at 256 everything is,
    // since alpha never reaches 256.
    struct {
        int threshold;
        int want[6];
    } cases[] = {
        {128, {MASK_COLOR_32, MASK_COLOR_32, makecol32(10, 20, 30), makecol32(255, 255, 255), makecol32(255, 0, 254),
               MASK_COLOR_32}},
        {0, {makecol32(10, 20, 30), makecol32(10, 20, 30), makecol32(10, 20, 30), makecol32(255, 255, 255),
             makecol32(255, 0, 254), makecol32(255, 0, 254)}},
        {256, {MASK_COLOR_32, MASK_COLOR_32, MASK_COLOR_32, MASK_COLOR_32, MASK_COLOR_32, MASK_COLOR_32}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        BITMAP *keyed = alpha_to_mask(art, c.threshold);
        ASSERT_TRUE(keyed) << toolkit_error;
        EXPECT_EQ(bitmap_color_depth(keyed), 32);
        for (int x = 0; x < 6; x++) EXPECT_EQ(getpixel(keyed, x, 0), c.want[x]) << "pixel " << x;
        destroy_bitmap(keyed);
    }
    // alpha_to_mask returns a new bitmap and leaves art as it was, alpha included.
    EXPECT_EQ(getpixel(art, 1, 0), makeacol32(10, 20, 30, 127)) << "the image is left as it was";

    // A 16-bit bitmap, to be refused because only 32-bit images are taken.
    BITMAP *shallow = create_bitmap_ex(16, 4, 4);
    struct {
        BITMAP *image;
        int threshold;
        const char *message;
    } refused[] = {
        {nullptr, 128, "alpha_to_mask: no image"},
        {shallow, 128, "alpha_to_mask: the image is 16 bits deep, not 32"},
        {art, -1, "alpha_to_mask: threshold -1 is outside 0 to 256"},
        {art, 257, "alpha_to_mask: threshold 257 is outside 0 to 256"},
    };
    for (auto &r : refused) {
        // Each refusal returns null and leaves its reason in toolkit_error. Thresholds are
        // accepted only from 0 to 256.
        EXPECT_FALSE(alpha_to_mask(r.image, r.threshold));
        EXPECT_EQ(std::string(toolkit_error), r.message);
    }
    destroy_bitmap(shallow);
    destroy_bitmap(art);
}
