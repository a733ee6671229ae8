// PNG decode time on game art, three decoders in one run: libpng (its simplified reader),
// libspng (as the toolkit reads PNG, checksums on) and stb_image (the toolkit's old path), each
// decoding to 8-bit RGBA in memory; then load_image itself on the same files. The art is made
// by ImageMagick when the program starts: sprites and sheets with alpha, a 640x480 opaque
// picture and a 2048x2048 sheet, and a 1x1 picture whose data inflates to 64 MB. No display.
// Run: bench/bench_image; peak memory of one decoder: /usr/bin/time -v bench/bench_image
// --benchmark_filter=spng/sheet_2048
#include <benchmark/benchmark.h>

#include <allegro.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fx/image.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace {

struct art {
    const char *name, *convert;  // ImageMagick's arguments that make it
    std::string bytes;
};

std::vector<art> pictures = {
    {"sprite_64", "-size 64x64 -seed 1 plasma: -alpha set -channel A -fx 'hypot(i-32,j-32)<30' PNG32:", ""},
    {"sheet_512", "-size 512x512 -seed 2 plasma: -alpha set -channel A -fx 'hypot(i%64-32,j%64-32)<30' PNG32:", ""},
    {"sheet_1024", "-size 1024x1024 -seed 3 plasma: -alpha set -channel A -fx 'hypot(i%128-64,j%128-64)<60' PNG32:", ""},
    {"sky_640x480", "-size 640x480 -seed 4 plasma: -blur 0x2 PNG24:", ""},
    {"sheet_2048", "-size 2048x2048 -seed 5 plasma: -alpha set -channel A -fx 'hypot(i%256-128,j%256-128)<120' PNG32:", ""},
};

std::string be32(unsigned v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string chunk(const std::string &type, const std::string &data)
{
    std::string t = type + data;
    return be32((unsigned)data.size()) + t + be32((unsigned)crc32(0, (const Bytef *)t.data(), t.size()));
}

// A 1x1 RGBA picture whose one IDAT inflates to 64 MB of zeros.
std::string bomb()
{
    std::string zeros(64 << 20, '\0');
    std::vector<unsigned char> z(compressBound(zeros.size()));
    uLongf n = z.size();
    compress2(z.data(), &n, (const Bytef *)zeros.data(), zeros.size(), 9);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(1) + be32(1) + "\x08\x06" + std::string(3, '\0')) +
           chunk("IDAT", std::string((const char *)z.data(), n)) + chunk("IEND", "");
}

bool decode_libpng(const std::string &b, std::vector<unsigned char> &out)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

bool decode_spng(const std::string &b, std::vector<unsigned char> &out)
{
    spng_ctx *ctx = spng_ctx_new(0);
    size_t n = 0;
    bool ok = ctx && !spng_set_png_buffer(ctx, b.data(), b.size()) &&
              !spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n);
    if (ok) {
        out.resize(n);
        ok = !spng_decode_image(ctx, out.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    return ok;
}

bool decode_stb(const std::string &b, std::vector<unsigned char> &out)
{
    int w, h, n;
    unsigned char *p = stbi_load_from_memory((const unsigned char *)b.data(), (int)b.size(), &w, &h, &n, 4);
    if (!p) return false;
    out.assign(p, p + (size_t)w * h * 4);
    stbi_image_free(p);
    return true;
}

bool decode_toolkit(const std::string &b, std::vector<unsigned char> &)
{
    BITMAP *picture = load_image_memory(b.data(), b.size(), "bench.png");
    if (picture) destroy_bitmap(picture);
    return picture != nullptr;
}

void decode(benchmark::State &state, bool (*decoder)(const std::string &, std::vector<unsigned char> &),
            const std::string *bytes)
{
    std::vector<unsigned char> out;
    bool ok = true;
    for (auto _ : state) {
        ok = decoder(*bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["decoded"] = ok;
    state.counters["file_KB"] = bytes->size() / 1024.0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 2;
    set_color_depth(32);
    char dir[] = "/tmp/nuvolagl-bench-image-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    for (auto &p : pictures) {
        std::string file = std::string(dir) + "/" + p.name + ".png";
        if (std::system(("convert " + std::string(p.convert) + file).c_str()) != 0) return 2;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        p.bytes = s.str();
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
    pictures.push_back({"bomb_1x1_64MB", "", bomb()});
    struct {
        const char *name;
        bool (*decoder)(const std::string &, std::vector<unsigned char> &);
    } decoders[] = {{"libpng", decode_libpng}, {"spng", decode_spng}, {"stb", decode_stb}, {"load_image", decode_toolkit}};
    for (auto &p : pictures)
        for (auto &d : decoders)
            benchmark::RegisterBenchmark((std::string(d.name) + "/" + p.name).c_str(), decode, d.decoder, &p.bytes)
                ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
