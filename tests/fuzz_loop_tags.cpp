// libFuzzer target: the loop tags' parsers (audio/loop_tags.h) over arbitrary bytes. The first byte
// says which: even, the bytes are an ID3v2 tag (behind an "ID3" start taken as given); odd, they
// are comments separated by NUL bytes.
#include "audio/loop_tags.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    music::LoopPoints loop;
    long long length = 1 + (data[0] >> 1) * 100000LL;
    if ((data[0] & 1) == 0) {
        std::vector<unsigned char> tag(3 + size - 1);
        memcpy(tag.data(), "ID3", 3);
        if (size > 1) memcpy(tag.data() + 3, data + 1, size - 1);
        music::LoopTags tags;
        music::loop_tags_from_id3v2(tag.data(), tag.size(), &tags);
        if (music::loop_from_tags(tags, length, &loop) && (loop.start < 0 || loop.end >= length || loop.start >= loop.end))
            __builtin_trap();
        return 0;
    }
    // Each comment copied to a buffer of its own size, so that a read past one is seen.
    std::vector<std::vector<char>> kept;
    std::vector<const char *> comments;
    std::vector<int> lengths;
    size_t at = 1;
    while (at < size) {
        const uint8_t *end = (const uint8_t *)memchr(data + at, 0, size - at);
        size_t n = end ? (size_t)(end - (data + at)) : size - at;
        kept.emplace_back(data + at, data + at + n);
        at += n + 1;
    }
    for (auto &k : kept) comments.push_back(k.empty() ? nullptr : k.data()), lengths.push_back((int)k.size());
    if (music::loop_from_comments(comments.data(), lengths.data(), (int)comments.size(), length, &loop) &&
        (loop.start < 0 || loop.end >= length || loop.start >= loop.end))
        __builtin_trap();
    return 0;
}
