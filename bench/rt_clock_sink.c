/* An ALSA PCM plugin that plays into nothing at exactly real time, as a sound card does: its
 * hardware pointer moves with the steady clock from the moment the stream starts (never past what
 * has been written: a late writer starves it, and the frames it missed are counted), its poll
 * descriptor is a timer that fires once a period, and a non-blocking writer finds room only as
 * the clock frees it. bench_realtime plays both Allegro 4's ALSA driver and SDL2's ALSA backend
 * into it, behind a plug PCM:
 *
 *   pcm_type.nuvola_clock { lib "/path/libasound_module_pcm_nuvola_clock.so" }
 *   pcm.!default { type plug slave { pcm { type nuvola_clock stats "/path/stats" } format S16_LE } }
 *
 * At close it appends one line to the stats file: frames played, frames starved, seconds running.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    int timer;                    /* timerfd: readable once a period while running */
    int running;
    double start;                 /* steady-clock seconds of hardware frame `base` */
    snd_pcm_uframes_t base;       /* frames played before `start` */
    snd_pcm_uframes_t played;     /* the hardware pointer, unwrapped */
    unsigned long long starved;   /* frames the clock wanted and the writer had not given */
    unsigned long long total;     /* frames played over the plugin's life */
    double running_seconds, run_from;
    char *stats;
} clock_sink;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Moves the hardware pointer on to where the clock is, never past what has been written. */
static void update(clock_sink *c)
{
    if (!c->running) return;
    snd_pcm_uframes_t want = c->base + (snd_pcm_uframes_t)((now() - c->start) * c->io.rate);
    snd_pcm_uframes_t written = c->io.appl_ptr;
    if (want > written) {
        /* Starved: the card would play silence; it goes on from what comes next. */
        c->starved += want - written;
        c->base = written;
        c->start = now();
        want = written;
    }
    if (want > c->played) {
        c->total += want - c->played;
        c->played = want;
    }
}

static void arm(clock_sink *c, int on)
{
    struct itimerspec t;
    memset(&t, 0, sizeof t);
    if (on) {
        double period = (double)c->io.period_size / c->io.rate;
        t.it_interval.tv_sec = (time_t)period;
        t.it_interval.tv_nsec = (long)((period - (double)t.it_interval.tv_sec) * 1e9);
        t.it_value = t.it_interval;
    }
    timerfd_settime(c->timer, 0, &t, NULL);
}

static int sink_start(snd_pcm_ioplug_t *io)
{
    clock_sink *c = io->private_data;
    c->running = 1;
    c->start = c->run_from = now();
    c->base = c->played;
    arm(c, 1);
    return 0;
}

static int sink_stop(snd_pcm_ioplug_t *io)
{
    clock_sink *c = io->private_data;
    update(c);
    if (c->running) c->running_seconds += now() - c->run_from;
    c->running = 0;
    arm(c, 0);
    return 0;
}

static snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t *io)
{
    clock_sink *c = io->private_data;
    update(c);
    return (snd_pcm_sframes_t)(c->played % io->buffer_size);
}

static snd_pcm_sframes_t sink_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    (void)io, (void)areas, (void)offset;
    return (snd_pcm_sframes_t)size; /* played into nothing */
}

static int sink_prepare(snd_pcm_ioplug_t *io)
{
    clock_sink *c = io->private_data;
    c->running = 0;
    c->played = 0;
    c->base = 0;
    arm(c, 0);
    return 0;
}

static int sink_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents)
{
    clock_sink *c = io->private_data;
    (void)nfds;
    if (pfd[0].revents & POLLIN) {
        unsigned long long expirations;
        if (read(c->timer, &expirations, sizeof expirations) < 0) {
        }
    }
    update(c);
    snd_pcm_uframes_t queued = io->appl_ptr - c->played;
    snd_pcm_uframes_t room = queued >= io->buffer_size ? 0 : io->buffer_size - queued;
    *revents = room >= io->period_size ? POLLOUT : 0;
    return 0;
}

static int sink_close(snd_pcm_ioplug_t *io)
{
    clock_sink *c = io->private_data;
    sink_stop(io);
    if (c->stats) {
        FILE *f = fopen(c->stats, "a");
        if (f) {
            fprintf(f, "played=%llu starved=%llu seconds=%.6f rate=%u\n", c->total, c->starved, c->running_seconds,
                    io->rate);
            fclose(f);
        }
        free(c->stats);
    }
    close(c->timer);
    free(c);
    return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = sink_start,
    .stop = sink_stop,
    .pointer = sink_pointer,
    .transfer = sink_transfer,
    .close = sink_close,
    .prepare = sink_prepare,
    .poll_revents = sink_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(nuvola_clock)
{
    (void)root;
    const char *stats = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "stats")) {
            if (snd_config_get_string(n, &stats) < 0) return -EINVAL;
            continue;
        }
        SNDERR("unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    clock_sink *c = calloc(1, sizeof *c);
    if (!c) return -ENOMEM;
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (c->timer < 0) {
        free(c);
        return -errno;
    }
    if (stats) c->stats = strdup(stats);
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "nuvola real-time clock sink";
    c->io.callback = &callbacks;
    c->io.private_data = c;
    c->io.poll_fd = c->timer;
    c->io.poll_events = POLLIN;
    c->io.mmap_rw = 1; /* mmap emulated through transfer: a plug converting formats writes that way */
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        close(c->timer);
        free(c->stats);
        free(c);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 44100, 44100);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 65536);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 512, 4 << 20);
    *pcmp = c->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(nuvola_clock);
