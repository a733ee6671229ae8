// Decoding a minute of stereo 44.1 kHz music through the OGG Vorbis, WAV and FLAC decoders against
// the same library used bare (an ov_read loop on the same bytes; for WAV, copying the samples; for
// FLAC, libFLAC's stream decoder over the bytes in memory, interleaving its samples to 16 bits), and
// against SDL2_mixer's whole decode of the same file (Mix_LoadWAV_RW) when it is built in; then
// open, and a seek with its first buffer. The same for the whole music layer (a MUSIC played into
// memory, one poll a buffer) on the MP3, OGG, WAV and FLAC of that minute, with the heap a music holds
// once open and playing beside SDL2_mixer's streamed music of the same bytes (Mix_LoadMUS_RW).
// Last, a 3-second sound effect (OGG and WAV) loaded whole into a SAMPLE (load_sound_memory)
// against SDL2_mixer's chunk of the same bytes (Mix_LoadWAV_RW).
// The "x_real_time" counter is the speed in minutes of music per minute. Fixtures are made by sox,
// oggenc, lame, flac and opusenc in a scratch directory. No display.
// Run: bench/bench_decoders
#include "audio/decoder_internal.h"
#include "audio/music.h"
#include "audio/sound.h"

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <FLAC/stream_decoder.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef HAVE_SDL2_MIXER
#include <SDL.h>
#include <SDL_mixer.h>
#endif

namespace {

const double SECONDS = 60;

std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return data;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// The minute of music as OGG Vorbis (oggenc -q 4), 16-bit WAV, MP3, FLAC (flac -5) and OGG Opus
// (opusenc at its default 96 kbit/s for stereo), made once.
struct Files {
    std::vector<unsigned char> ogg, wav, mp3, flac, opus;
    Files()
    {
        char tmpl[] = "/tmp/nuvola-bench-XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::string cmd = "sox -R -n -r 44100 -c 2 -b 16 " + d + "/m.wav synth 60 sine 200-2000 pinknoise vol 0.5 && oggenc -Q -q 4 -o " +
                          d + "/m.ogg " + d + "/m.wav && lame --quiet -b 128 " + d + "/m.wav " + d + "/m.mp3 && flac -s -o " + d + "/m.flac " + d + "/m.wav && opusenc --quiet " + d + "/m.wav " + d + "/m.opus";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not make the minute of music\n");
        ogg = read_file(d + "/m.ogg");
        wav = read_file(d + "/m.wav");
        mp3 = read_file(d + "/m.mp3");
        flac = read_file(d + "/m.flac");
        opus = read_file(d + "/m.opus");
        std::error_code e;
        std::filesystem::remove_all(d, e);
    }
};

const Files &files()
{
    static Files f;
    return f;
}

void real_time(benchmark::State &state)
{
    state.counters["x_real_time"] = benchmark::Counter(SECONDS * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Reads all of the decoder's sound; the sample frames read.
long long drain(music::Decoder &d)
{
    static int16_t buf[4096 * 2];
    long long total = 0;
    long n;
    while ((n = d.read(buf, 4096)) > 0) total += n;
    benchmark::DoNotOptimize(buf);
    return total;
}

std::unique_ptr<music::Decoder> open_memory(const std::vector<unsigned char> &data)
{
    std::string why;
    auto d = music::open_decoder(music::memory_source(data.data(), data.size(), "bench"), &why);
    if (!d) fprintf(stderr, "%s\n", why.c_str());
    return d;
}

void BM_VorbisDecoder(benchmark::State &state)
{
    for (auto _ : state) {
        auto d = open_memory(files().ogg);
        benchmark::DoNotOptimize(drain(*d));
    }
    real_time(state);
}

// libvorbisfile on its own over the same bytes in memory.
struct Memory {
    const std::vector<unsigned char> *data;
    size_t at;
};
size_t mem_read(void *p, size_t size, size_t count, void *s)
{
    Memory *m = (Memory *)s;
    size_t n = size * count, left = m->data->size() - m->at;
    if (n > left) n = left;
    memcpy(p, m->data->data() + m->at, n);
    m->at += n;
    return size ? n / size : 0;
}
int mem_seek(void *s, ogg_int64_t off, int whence)
{
    Memory *m = (Memory *)s;
    long long to = whence == SEEK_SET ? off : whence == SEEK_CUR ? (long long)m->at + off : (long long)m->data->size() + off;
    if (to < 0 || to > (long long)m->data->size()) return -1;
    m->at = (size_t)to;
    return 0;
}
long mem_tell(void *s) { return (long)((Memory *)s)->at; }

void BM_VorbisBare(benchmark::State &state)
{
    static char buf[4096 * 4];
    for (auto _ : state) {
        Memory m = {&files().ogg, 0};
        OggVorbis_File vf;
        ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{mem_read, mem_seek, nullptr, mem_tell});
        int link;
        while (ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link) > 0) {
        }
        ov_clear(&vf);
        benchmark::DoNotOptimize(buf);
    }
    real_time(state);
}

void BM_WavDecoder(benchmark::State &state)
{
    for (auto _ : state) {
        auto d = open_memory(files().wav);
        benchmark::DoNotOptimize(drain(*d));
    }
    real_time(state);
}

// The floor for 16-bit WAV: copying its samples out in the same stretches.
void BM_WavCopy(benchmark::State &state)
{
    static int16_t buf[4096 * 2];
    const std::vector<unsigned char> &w = files().wav;
    for (auto _ : state) {
        for (size_t at = 44; at < w.size(); at += sizeof buf) {
            memcpy(buf, w.data() + at, std::min(sizeof buf, w.size() - at));
            benchmark::DoNotOptimize(buf);
        }
    }
    real_time(state);
}

void BM_OpusDecoder(benchmark::State &state)
{
    for (auto _ : state) {
        auto d = open_memory(files().opus);
        benchmark::DoNotOptimize(drain(*d));
    }
    real_time(state);
}

// libopusfile on its own over the same bytes in memory, as its users read it (op_read, 16-bit).
void BM_OpusBare(benchmark::State &state)
{
    static opus_int16 buf[5760 * 2];
    for (auto _ : state) {
        OggOpusFile *of = op_open_memory(files().opus.data(), files().opus.size(), nullptr);
        while (op_read(of, buf, (int)(sizeof buf / sizeof *buf), nullptr) > 0) {
        }
        op_free(of);
        benchmark::DoNotOptimize(buf);
    }
    real_time(state);
}

void BM_FlacDecoder(benchmark::State &state)
{
    for (auto _ : state) {
        auto d = open_memory(files().flac);
        benchmark::DoNotOptimize(drain(*d));
    }
    real_time(state);
}

// libFLAC on its own over the same bytes in memory, its samples interleaved as 16 bits.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte out[], size_t *bytes, void *s)
{
    Memory *m = (Memory *)s;
    size_t left = m->data->size() - m->at;
    if (*bytes > left) *bytes = left;
    memcpy(out, m->data->data() + m->at, *bytes);
    m->at += *bytes;
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *f, const FLAC__int32 *const in[], void *)
{
    static int16_t buf[65536 * 2];
    unsigned ch = f->header.channels;
    for (unsigned c = 0; c < ch; c++)
        for (unsigned i = 0; i < f->header.blocksize; i++) buf[i * ch + c] = (int16_t)in[c][i];
    benchmark::DoNotOptimize(buf);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

void BM_FlacBare(benchmark::State &state)
{
    for (auto _ : state) {
        Memory m = {&files().flac, 0};
        FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
        FLAC__stream_decoder_init_stream(dec, flac_read, nullptr, nullptr, nullptr, nullptr, flac_write, nullptr, flac_error, &m);
        FLAC__stream_decoder_process_until_end_of_stream(dec);
        FLAC__stream_decoder_delete(dec);
    }
    real_time(state);
}

#ifdef HAVE_SDL2_MIXER
// SDL2_mixer's whole decode of the same bytes into a chunk at the same format.
void sdl_whole(benchmark::State &state, const std::vector<unsigned char> &data)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || !Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_OPUS) ||
        Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        state.SkipWithError("SDL2_mixer did not start");
        return;
    }
    for (auto _ : state) {
        Mix_Chunk *c = Mix_LoadWAV_RW(SDL_RWFromConstMem(data.data(), (int)data.size()), 1);
        if (!c) {
            state.SkipWithError(Mix_GetError());
            break;
        }
        benchmark::DoNotOptimize(c->abuf);
        Mix_FreeChunk(c);
    }
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
    real_time(state);
}
void BM_VorbisSdlMixer(benchmark::State &state) { sdl_whole(state, files().ogg); }
void BM_WavSdlMixer(benchmark::State &state) { sdl_whole(state, files().wav); }
void BM_FlacSdlMixer(benchmark::State &state) { sdl_whole(state, files().flac); }
void BM_OpusSdlMixer(benchmark::State &state) { sdl_whole(state, files().opus); }
#endif

void BM_Open(benchmark::State &state)
{
    const std::vector<unsigned char> &data = state.range(0) == 2 ? files().flac : state.range(0) ? files().wav : files().ogg;
    for (auto _ : state) benchmark::DoNotOptimize(open_memory(data));
}

// A seek to a repeatable pseudo-random place and the first buffer (1024 sample frames) there.
void BM_SeekAndFirstBuffer(benchmark::State &state)
{
    auto d = open_memory(state.range(0) == 2 ? files().flac : state.range(0) ? files().wav : files().ogg);
    static int16_t buf[1024 * 2];
    unsigned x = 1;
    for (auto _ : state) {
        x = x * 1103515245u + 12345u;
        d->seek((long long)(x >> 8) % d->length());
        benchmark::DoNotOptimize(d->read(buf, 1024));
    }
}

// The layer's formats by benchmark argument: 0 MP3, 1 OGG Vorbis, 2 WAV, 3 FLAC.
const std::vector<unsigned char> &layer_file(int kind)
{
    return kind == 0 ? files().mp3 : kind == 1 ? files().ogg : kind == 2 ? files().wav : kind == 3 ? files().flac : files().opus;
}

void count_frames(void *ctx, const unsigned short *samples, int frames, int channels, int)
{
    *(long long *)ctx += frames + samples[frames * channels - 1];  // reads the buffer so it cannot be skipped
}

// Buffers of 4608 sample frames (four MPEG frames), as a game's 32768-byte buffer holds about.
const int LAYER_BUFFER_LEN = 4608 * 4;

// The whole minute through the music layer into memory.
void BM_Layer(benchmark::State &state)
{
    const std::vector<unsigned char> &data = layer_file((int)state.range(0));
    for (auto _ : state) {
        MUSIC *m = open_music_memory(data.data(), (long)data.size());
        long long total = 0;
        if (!m || play_music_memory(m, LAYER_BUFFER_LEN, count_frames, &total) != 0) {
            state.SkipWithError(music_error());
            break;
        }
        while (poll_music(m) == 0) {
        }
        close_music(m);
        benchmark::DoNotOptimize(total);
    }
    real_time(state);
}

void BM_LayerOpen(benchmark::State &state)
{
    const std::vector<unsigned char> &data = layer_file((int)state.range(0));
    for (auto _ : state) {
        MUSIC *m = open_music_memory(data.data(), (long)data.size());
        benchmark::DoNotOptimize(m);
        close_music(m);
    }
}

// A seek to a repeatable pseudo-random place and the poll that makes the first buffer there; the
// heap the open music holds while it plays, as a counter.
void BM_LayerSeekAndFirstBuffer(benchmark::State &state)
{
    const std::vector<unsigned char> &data = layer_file((int)state.range(0));
    size_t before = mallinfo2().uordblks;
    MUSIC *m = open_music_memory(data.data(), (long)data.size());
    long long total = 0;
    if (!m || play_music_memory(m, LAYER_BUFFER_LEN, count_frames, &total) != 0 || poll_music(m) != 0) {
        state.SkipWithError(music_error());
        close_music(m);
        return;
    }
    state.counters["heap_kib"] = (double)(mallinfo2().uordblks - before) / 1024;
    unsigned x = 1;
    for (auto _ : state) {
        x = x * 1103515245u + 12345u;
        seek_music(m, (long)((x >> 8) % (unsigned)(music_length(m) - 44100)));
        benchmark::DoNotOptimize(poll_music(m));
    }
    close_music(m);
}

#ifdef HAVE_SDL2_MIXER
// The heap SDL2_mixer's streamed music of the same bytes holds once loaded and playing.
void BM_SdlMusicHeap(benchmark::State &state)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || !Mix_Init(MIX_INIT_OGG | MIX_INIT_MP3 | MIX_INIT_FLAC | MIX_INIT_OPUS) ||
        Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 2048) != 0) {
        state.SkipWithError("SDL2_mixer did not start");
        return;
    }
    const std::vector<unsigned char> &data = layer_file((int)state.range(0));
    size_t before = mallinfo2().uordblks;
    Mix_Music *music = Mix_LoadMUS_RW(SDL_RWFromConstMem(data.data(), (int)data.size()), 1);
    if (!music || Mix_PlayMusic(music, 0) != 0) {
        state.SkipWithError(Mix_GetError());
    } else {
        state.counters["heap_kib"] = (double)(mallinfo2().uordblks - before) / 1024;
        for (auto _ : state) benchmark::DoNotOptimize(Mix_PlayingMusic());
    }
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
}
#endif

// A 3-second stereo 44.1 kHz sound effect as OGG Vorbis (oggenc -q 4) and 16-bit WAV, made once.
struct Effects {
    std::vector<unsigned char> ogg, wav;
    Effects()
    {
        char tmpl[] = "/tmp/nuvola-bench-XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::string cmd = "sox -R -n -r 44100 -c 2 -b 16 " + d + "/e.wav synth 3 sine 2000-200 pinknoise vol 0.5 && oggenc -Q -q 4 -o " +
                          d + "/e.ogg " + d + "/e.wav";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not make the sound effect\n");
        ogg = read_file(d + "/e.ogg");
        wav = read_file(d + "/e.wav");
        std::error_code e;
        std::filesystem::remove_all(d, e);
    }
};

const std::vector<unsigned char> &effect(int kind)
{
    static Effects e;
    return kind == 0 ? e.ogg : e.wav;
}

// Seconds of sound per second, for the 3-second effect.
void effect_real_time(benchmark::State &state)
{
    state.counters["x_real_time"] = benchmark::Counter(3.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// The whole effect into a SAMPLE; destroyed each time.
void BM_LoadSound(benchmark::State &state)
{
    const std::vector<unsigned char> &data = effect((int)state.range(0));
    for (auto _ : state) {
        SAMPLE *s = load_sound_memory(data.data(), (long)data.size());
        if (!s) {
            state.SkipWithError(sound_error());
            break;
        }
        benchmark::DoNotOptimize(s->data);
        destroy_sample(s);
    }
    effect_real_time(state);
}

#ifdef HAVE_SDL2_MIXER
// SDL2_mixer's chunk of the same bytes, opened at the effect's own format (no conversion).
void BM_LoadSoundSdlMixer(benchmark::State &state)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || !Mix_Init(MIX_INIT_OGG) || Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        state.SkipWithError("SDL2_mixer did not start");
        return;
    }
    const std::vector<unsigned char> &data = effect((int)state.range(0));
    for (auto _ : state) {
        Mix_Chunk *c = Mix_LoadWAV_RW(SDL_RWFromConstMem(data.data(), (int)data.size()), 1);
        if (!c) {
            state.SkipWithError(Mix_GetError());
            break;
        }
        benchmark::DoNotOptimize(c->abuf);
        Mix_FreeChunk(c);
    }
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
    effect_real_time(state);
}
#endif

}  // namespace

BENCHMARK(BM_Layer)->ArgName("mp3_ogg_wav_flac_opus")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LayerOpen)->ArgName("mp3_ogg_wav_flac_opus")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LayerSeekAndFirstBuffer)->ArgName("mp3_ogg_wav_flac_opus")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
#ifdef HAVE_SDL2_MIXER
BENCHMARK(BM_SdlMusicHeap)->ArgName("mp3_ogg_wav_flac_opus")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Iterations(1);
#endif
BENCHMARK(BM_VorbisDecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_VorbisBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#ifdef HAVE_SDL2_MIXER
BENCHMARK(BM_VorbisSdlMixer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#endif
BENCHMARK(BM_WavDecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WavCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#ifdef HAVE_SDL2_MIXER
BENCHMARK(BM_WavSdlMixer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#endif
BENCHMARK(BM_OpusDecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpusBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#ifdef HAVE_SDL2_MIXER
BENCHMARK(BM_OpusSdlMixer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#endif
BENCHMARK(BM_FlacDecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FlacBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#ifdef HAVE_SDL2_MIXER
BENCHMARK(BM_FlacSdlMixer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#endif
BENCHMARK(BM_Open)->ArgName("ogg_wav_flac")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SeekAndFirstBuffer)->ArgName("ogg_wav_flac")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoadSound)->ArgName("ogg_wav")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1);
#ifdef HAVE_SDL2_MIXER
BENCHMARK(BM_LoadSoundSdlMixer)->ArgName("ogg_wav")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1);
#endif

BENCHMARK_MAIN();
