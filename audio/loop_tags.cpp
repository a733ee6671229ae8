// Loop points from a file's own tags (audio/loop_tags.h).
#include "audio/loop_tags.h"

#include <cstring>
#include <string>
#include <vector>

namespace music {

namespace {

// Whether the n bytes at s are word, in any case.
bool same_key(const char *s, size_t n, const char *word)
{
    if (n != strlen(word)) return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

// A whole decimal number of at most 18 digits in the n bytes at s, spaces (and a writer's
// trailing NULs) around it allowed; -1 when they hold anything else.
long long whole_number(const char *s, size_t n)
{
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0' || s[n - 1] == '\t')) n--;
    while (n > 0 && (*s == ' ' || *s == '\t')) s++, n--;
    if (n == 0 || n > 18) return -1;
    long long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

unsigned syncsafe(const unsigned char *p)
{
    return (unsigned)p[0] << 21 | (unsigned)p[1] << 14 | (unsigned)p[2] << 7 | p[3];
}

unsigned big_endian(const unsigned char *p, int bytes)
{
    unsigned v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
    return v;
}

// The bytes with the unsynchronisation undone: each 0xFF 0x00 back to 0xFF.
std::vector<unsigned char> resynchronised(const unsigned char *p, size_t n)
{
    std::vector<unsigned char> out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) i++;
    }
    return out;
}

// One string of a text frame in encoding enc from *at up to its terminator (or end), as ASCII
// (other characters become '?'); *at moves past the terminator.
std::string text(const unsigned char *p, size_t end, size_t *at, int enc)
{
    std::string s;
    size_t i = *at;
    if (enc == 0 || enc == 3) {
        while (i < end && p[i] != 0) s += p[i] < 0x80 ? (char)p[i] : '?', i++;
        *at = i < end ? i + 1 : end;
        return s;
    }
    bool little = false;  // encoding 2, and 1 without a byte order mark, are big-endian
    if (enc == 1 && i + 1 < end && p[i] == 0xFF && p[i + 1] == 0xFE) little = true, i += 2;
    else if (enc == 1 && i + 1 < end && p[i] == 0xFE && p[i + 1] == 0xFF) i += 2;
    for (; i + 1 < end; i += 2) {
        unsigned unit = little ? (unsigned)(p[i] | p[i + 1] << 8) : (unsigned)(p[i] << 8 | p[i + 1]);
        if (unit == 0) {
            i += 2;
            break;
        }
        s += unit < 0x80 ? (char)unit : '?';
    }
    *at = i < end ? i : end;
    return s;
}

// A TXXX frame's body of n bytes into tags.
void txxx(const unsigned char *p, size_t n, LoopTags *tags)
{
    if (n < 2 || n > 512) return;  // a loop frame is a few bytes: longer ones are other text
    int enc = p[0];
    if (enc > 3) return;
    size_t at = 1;
    std::string key = text(p, n, &at, enc);
    std::string value = text(p, n, &at, enc);
    std::string comment = key + "=" + value;
    loop_tag(tags, comment.data(), comment.size());
}

}  // namespace

bool loop_tag(LoopTags *tags, const char *comment, size_t n)
{
    if (!tags || !comment) return false;
    const char *equals = (const char *)memchr(comment, '=', n);
    if (!equals) return false;
    size_t key = (size_t)(equals - comment);
    long long value = whole_number(equals + 1, n - key - 1);
    if (value < 0) return false;
    if (same_key(comment, key, "LOOPSTART")) {
        tags->start = value;
    } else if (same_key(comment, key, "LOOPLENGTH")) {
        tags->length = value;
        tags->length_last = true;
    } else if (same_key(comment, key, "LOOPEND")) {
        tags->end = value;
        tags->length_last = false;
    } else {
        return false;
    }
    return true;
}

bool loop_from_tags(const LoopTags &tags, long long length, LoopPoints *out)
{
    if (tags.start < 0 || length <= 0) return false;
    // One past the loop: LOOPLENGTH or LOOPEND, whichever came last; the music's end without either
    // (and when they reach past it).
    long long past = length;
    if (tags.length >= 0 && (tags.length_last || tags.end < 0)) past = tags.start + tags.length;
    else if (tags.end >= 0) past = tags.end;
    if (past > length) past = length;
    if (past - 1 <= tags.start) return false;
    if (out) *out = {tags.start, past - 1};
    return true;
}

bool loop_from_comments(const char *const *comments, const int *lengths, int count, long long length,
                        LoopPoints *out)
{
    if (!comments || !lengths) return false;
    LoopTags tags;
    for (int i = 0; i < count; i++)
        if (comments[i] && lengths[i] > 0) loop_tag(&tags, comments[i], (size_t)lengths[i]);
    return loop_from_tags(tags, length, out);
}

bool loop_tags_from_id3v2(const unsigned char *tag, size_t n, LoopTags *tags)
{
    if (!tag || !tags || n < 10 || memcmp(tag, "ID3", 3) != 0) return false;
    int version = tag[3], flags = tag[5];
    if (version < 2 || version > 4 || tag[4] == 0xFF || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80)) return false;
    size_t size = syncsafe(tag + 6), end = 10 + size < n ? 10 + size : n;
    if (version == 2 && (flags & 0x40)) return true;  // version 2.2's compressed tag: nothing read
    // Before version 2.4 the whole tag is unsynchronised at once; in 2.4 each frame is.
    std::vector<unsigned char> whole;
    const unsigned char *body = tag + 10;
    size_t len = end - 10;
    if (version < 4 && (flags & 0x80)) {
        whole = resynchronised(body, len);
        body = whole.data();
        len = whole.size();
    }
    size_t at = 0;
    if (version >= 3 && (flags & 0x40)) {
        if (len < 4) return true;
        size_t extended = version == 3 ? 4 + (size_t)big_endian(body, 4) : (size_t)syncsafe(body);
        if (extended > len) return true;
        at = extended;
    }
    size_t header = version == 2 ? 6 : 10;
    while (at + header <= len && body[at] != 0) {
        const unsigned char *frame = body + at;
        size_t bytes = version == 2 ? big_endian(frame + 3, 3) : version == 3 ? big_endian(frame + 4, 4) : syncsafe(frame + 4);
        if (bytes > len - at - header) break;  // cut short, or a size that lies
        const unsigned char *content = frame + header;
        size_t content_len = bytes;
        bool txxx_frame = version == 2 ? memcmp(frame, "TXX", 3) == 0 : memcmp(frame, "TXXX", 4) == 0;
        at += header + bytes;
        if (!txxx_frame) continue;
        int format = version == 2 ? 0 : frame[9];
        std::vector<unsigned char> plain;
        if (version == 3) {
            if (format & 0xC0) continue;  // compressed or encrypted
            if (format & 0x20) {          // a group byte first
                if (content_len < 1) continue;
                content++, content_len--;
            }
        } else if (version == 4) {
            if (format & 0x0C) continue;  // compressed or encrypted
            if (format & 0x40) {
                if (content_len < 1) continue;
                content++, content_len--;
            }
            if (format & 0x01) {  // the data length indicator
                if (content_len < 4) continue;
                content += 4, content_len -= 4;
            }
            if ((format & 0x02) || (flags & 0x80)) {
                plain = resynchronised(content, content_len);
                content = plain.data();
                content_len = plain.size();
            }
        }
        txxx(content, content_len, tags);
    }
    return true;
}

}  // namespace music
