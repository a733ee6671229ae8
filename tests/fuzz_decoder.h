// What the decoder fuzz entries do with each input: open from memory, read everything, seek.
#pragma once

#include "audio/decoder_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Sample frames one unit may read in all: a WAV data chunk can claim hours.
static const long long MAX_SAMPLE_FRAMES = 1 << 17;

// The sum of count samples, outside libFuzzer's coverage: its compares would be most of the time
// of a long read (a file claiming hours of sound it does not hold plays silence to its length).
__attribute__((no_sanitize("coverage"))) static unsigned sum_of(const int16_t *b, long count)
{
    unsigned s = 0;
    for (long i = 0; i < count; i++) s += (unsigned)b[i];
    return s;
}

// Reads up to budget sample frames from where d stands, touching every sample; the frames read.
static long long fuzz_read(music::Decoder &d, long long budget, unsigned *sum)
{
    static std::vector<int16_t> buf;
    const long step = 1000;
    const int channels = d.format().channels;  // once: this loop is most of a long silence's time
    buf.resize((size_t)step * channels);
    long long total = 0;
    long n;
    while (total < budget && (n = d.read(buf.data(), step)) > 0) {
        *sum += sum_of(buf.data(), n * channels);
        total += n;
        if (total > d.length()) __builtin_trap();  // a read past the length
    }
    return total;
}

static void fuzz_decode(const uint8_t *data, size_t size)
{
    std::string why;
    auto d = music::open_decoder(music::memory_source(data, size, "fuzz"), &why);
    if (!d) {
        if (why.empty() || why.find('\n') != std::string::npos) __builtin_trap();
        return;
    }
    music::SoundFormat f = d->format();
    if (f.channels < 1 || f.channels > 2 || f.rate < 8000 || f.rate > 192000 || d->length() < 0) __builtin_trap();
    unsigned sum = 0;
    long long budget = MAX_SAMPLE_FRAMES;
    budget -= fuzz_read(*d, budget, &sum);
    long long len = d->length();
    for (long long to : {len / 3, len - 1, (long long)0, len}) {
        if (to < 0 || !d->seek(to)) continue;
        budget -= fuzz_read(*d, budget < 4096 ? budget : 4096, &sum);
    }
    if (sum == 0xdeadbeef) why += ".";  // keeps the samples' sum from being dropped
}
