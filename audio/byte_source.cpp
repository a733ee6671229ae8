// Byte sources (memory, file) and the recogniser that picks a decoder from the data's first bytes.
#include "audio/decoder_internal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace music {

namespace {

// What both sources share: a size known at open, our own offset within it and the name.
class SizedSource : public ByteSource {
public:
    SizedSource(long long size, const std::string &name) : size_(size), name_(name) {}
    bool seek(long long offset) override
    {
        if (offset < 0 || offset > size_) return false;
        at_ = offset;
        return true;
    }
    long long tell() const override { return at_; }
    long long size() const override { return size_; }
    const std::string &name() const override { return name_; }

protected:
    long long size_;
    long long at_ = 0;

private:
    std::string name_;
};

// The whole data in memory, kept by the caller.
class MemorySource : public SizedSource {
public:
    MemorySource(const void *data, size_t size, const std::string &name)
        : SizedSource((long long)size, name), data_((const unsigned char *)data)
    {
    }
    long read(void *out, long n) override
    {
        if (n <= 0) return 0;
        long long left = size_ - at_;
        long count = left < n ? (long)left : n;
        if (count > 0) memcpy(out, data_ + at_, (size_t)count);
        at_ += count;
        return count;
    }

private:
    const unsigned char *data_;
};

// A regular file read with pread at our own offset; its size is taken once, at open.
class FileSource : public SizedSource {
public:
    FileSource(int fd, long long size, const std::string &name) : SizedSource(size, name), fd_(fd) {}
    ~FileSource() override { close(fd_); }
    long read(void *out, long n) override
    {
        if (n <= 0 || at_ >= size_) return 0;
        if (n > size_ - at_) n = (long)(size_ - at_);
        ssize_t got;
        do got = pread(fd_, out, (size_t)n, (off_t)at_);
        while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        at_ += got;
        return (long)got;
    }

private:
    int fd_;
};

void say(std::string *why, const std::string &name, const std::string &what)
{
    if (why) *why = name + ": " + what;
}

}  // namespace

std::unique_ptr<ByteSource> memory_source(const void *data, size_t size, const std::string &name)
{
    return std::make_unique<MemorySource>(size ? data : "", size, name);
}

std::unique_ptr<ByteSource> file_source(const std::string &path, std::string *why)
{
    if (path.empty()) {
        if (why) *why = "no file name given";
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        say(why, path, errno == ENOENT ? "file not found" : strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        say(why, path, strerror(errno));
        close(fd);
        return nullptr;
    }
    std::string what = not_regular(st.st_mode, "a sound file");
    if (!what.empty()) {
        say(why, path, what);
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, (long long)st.st_size, path);
}

bool looks_like_mp3(const unsigned char *head, size_t n)
{
    if (n >= 3 && memcmp(head, "ID3", 3) == 0) return true;
    // Frame sync, a version other than the reserved one, a layer, a bitrate index other than
    // "bad" and a sampling rate index other than reserved.
    return n >= 4 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x18) != 0x08 &&
           (head[1] & 0x06) != 0 && (head[2] & 0xf0) != 0xf0 && (head[2] & 0x0c) != 0x0c;
}

namespace {

const unsigned char W64_MARK[16] = {'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11,
                                    0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};

}  // namespace

bool other_format(const unsigned char *head, size_t n)
{
    if (n >= 16 && memcmp(head, W64_MARK, 16) == 0) return true;
    if (n < 4) return false;
    for (const char *mark : {"OggS", "RIFF", "RIFX", "RF64", "fLaC"})
        if (memcmp(head, mark, 4) == 0) return true;
    return false;
}

std::unique_ptr<Decoder> open_decoder(std::unique_ptr<ByteSource> source, std::string *why)
{
    if (!source) {  // keeps the line of the opener that gave no source
        if (why && why->empty()) *why = "no data given";
        return nullptr;
    }
    unsigned char head[16] = {0};
    long n = 0, got = 0;
    while (n < (long)sizeof head && (got = source->read(head + n, (long)sizeof head - n)) > 0) n += got;
    if (got < 0 || !source->seek(0)) {
        say(why, source->name(), "cannot be read");
        return nullptr;
    }
    if (n == 0) {
        say(why, source->name(), "is empty");
        return nullptr;
    }
    if (n >= 4 && memcmp(head, "OggS", 4) == 0)
        return starts_ogg_opus(*source) ? open_opus(std::move(source), why) : open_vorbis(std::move(source), why);
    if (n >= 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0)
        return open_wav(std::move(source), why);
    if (n >= 4 && memcmp(head, "fLaC", 4) == 0) return open_flac(std::move(source), why);
    const char *what = nullptr;
    if (n >= 4 && memcmp(head, "RIFX", 4) == 0)
        what = "is a big-endian RIFX WAV file, which is not read";
    else if (n >= 4 && memcmp(head, "RF64", 4) == 0)
        what = "is an RF64 (64-bit WAV) file, which is not read";
    else if (n >= 16 && memcmp(head, W64_MARK, 16) == 0)
        what = "is a Wave64 (W64) file, which is not read";
    else if (n >= 4 && memcmp(head, "RIFF", 4) == 0)
        what = "is a RIFF file but not a WAVE one";
    else if (looks_like_mp3(head, (size_t)n))
        what = "is MP3, which the music handle opens through the MP3 stream";
    else
        what = nullptr;
    say(why, source->name(),
        what ? what : std::string("is not a sound file the music layer reads (") + FORMATS_READ + ")");
    return nullptr;
}

}  // namespace music
