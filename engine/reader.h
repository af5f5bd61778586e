/* The reader: a C interface to the decoding engine for programs that want
 * PCM from an MPEG audio file (Layers I, II and III; MPEG-1, MPEG-2 and
 * MPEG 2.5) with its format and length, and sample-exact seeking.
 *
 *   int error;
 *   lyn_reader *r = lyn_reader_open_file("song.mp3", NULL, &error);
 *   if (!r) { fprintf(stderr, "%s\n", lyn_reader_strerror(error)); ... }
 *   lyn_reader_info info;
 *   lyn_reader_get_info(r, &info);
 *   short pcm[1152 * 2];
 *   long n;
 *   while ((n = lyn_reader_read(r, pcm, 1152)) > 0)
 *       use(pcm, n);             n frames of info.channels samples each
 *   lyn_reader_close(r);
 *
 * What a read gives: the same samples as the program `trevo` writes with
 * `-o raw:` and the same settings. LYN_SAMPLE_S16 is `-b 16 -d` (rounded to
 * 16 bits, no dither); LYN_SAMPLE_S32 is `-b 32 -d` (rounded to 24 bits,
 * in the top three bytes of 32); LYN_SAMPLE_F32 is the engine's sample
 * divided by 2^28, as `--float` gives (full scale +-1.0, louder samples
 * kept, not clipped). Integer samples are clipped to full scale. No
 * volume adjustment is applied (the program's Replay Gain and the volume
 * an ID3 tag gives): the tags are there for the program to read and
 * apply. A dual-channel stream (two independent programmes) gives its
 * first channel, as the program does when no channel is chosen.
 *
 * The file: ID3v2 tags (at the start, or between streams), ID3v1, APEv2 and
 * Lyrics3 tags (at the end) are passed over; an encoder's information frame
 * (Xing/Info, with a LAME extension) gives the length, and its delay and
 * padding are trimmed (the decoder's own Layer III delay of 529 samples
 * with them), unless LYN_READER_NO_GAPLESS is given. A frame whose header
 * was read but which fails to decode keeps its time: it gives its full
 * number of samples, concealed as the program conceals it (played as the
 * layer decoder left it, a second damaged frame in a row silent), and the
 * read goes on. Bytes that are no audio at all cost no time.
 *
 * A stream whose format changes: a later channel count is converted to the
 * first one as the program's file writers do (a mono part is given on both
 * channels of a stereo stream; of a stereo part in a mono stream the first
 * channel is given). A later sample rate is not converted: the read stops
 * before the first frame at the new rate, lyn_reader_read returns
 * LYN_READER_E_FORMAT_CHANGED from then on (after the samples before it),
 * and a scan counts the length up to there.
 *
 * Seeking: lyn_reader_seek lands on the exact sample. It finds the frame
 * that holds the sample in an index of the frame headers, which
 * lyn_reader_scan or the first seek builds by reading the headers alone
 * (no decoding), and decodes from a few frames before it (those are
 * dropped) so that the samples are those of a read from the start. Without
 * a seek callback (lyn_reader_open_io with seek null) a seek forward passes
 * over the frames between, and a seek backward fails with
 * LYN_READER_E_NOT_SEEKABLE.
 *
 * Threads: the reader keeps no global state. Readers are independent of
 * each other and may be used in different threads at once; one reader is
 * used by one thread at a time (calls on the same reader from two threads
 * must be serialised by the caller). lyn_reader_strerror may be called
 * from any thread.
 *
 * This header compiles alone as C99 or later and as C++17 or later.
 * Installed as <trevo/reader.h>, in libtrevo-lyn (pkg-config trevo-lyn, or
 * the CMake package trevo-lyn with its target trevo::lyn).
 */
#ifndef TREVO_LYN_READER_H
#define TREVO_LYN_READER_H

#include <stddef.h>
#include <stdint.h>

/* What the shared library exports (the same definition as <trevo/lyn.h>). */
#ifndef LYN_API
#if defined(__GNUC__)
#define LYN_API __attribute__((visibility("default")))
#else
#define LYN_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lyn_reader lyn_reader;

/* Sample formats, interleaved (left, right, left, ...), host byte order:
 * int16_t, int32_t and float. */
enum { LYN_SAMPLE_S16 = 1, LYN_SAMPLE_S32 = 2, LYN_SAMPLE_F32 = 3 };

/* Option flags: decode at ISO full accuracy (as `--accuracy=full`); keep
 * the encoder's delay and padding (as `--no-gapless`); mix the two
 * channels into one (as `-m`). */
enum { LYN_READER_FULL_ACCURACY = 1, LYN_READER_NO_GAPLESS = 2, LYN_READER_MONO = 4 };

/* Options of a reader; a null pointer or a zeroed record means S16 and no
 * flags. */
typedef struct {
    int sample_format; /* LYN_SAMPLE_*, 0 for S16 */
    int flags;         /* LYN_READER_* */
} lyn_reader_options;

/* What a reader knows of its stream, from the first audio frame, the
 * encoder's information frame and the file's size (and, after a scan, from
 * every frame header). */
typedef struct {
    long rate;            /* samples per second of what read() gives */
    int channels;         /* 1 or 2: samples in each frame that read() gives */
    int layer;            /* 1, 2 or 3 */
    int mpeg_version;     /* 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG 2.5) */
    long bitrate;         /* bit/s: the first frame's; for VBR the average where length and size tell it */
    int vbr;              /* 1 when the bit rate varies (an Xing tag, or seen by a scan) */
    int64_t length;       /* samples per channel, gapless-trimmed; -1 when unknown */
    int length_exact;     /* 1: length is from the encoder tag or a scan, not an estimate */
    long encoder_delay;   /* samples the encoder added at the start (its tag), 0 when unknown */
    long encoder_padding; /* samples the encoder added at the end (its tag), 0 when unknown */
    /* Where the ID3 tags lie, so that the tag library can read them: the
     * ID3v2 tag at the start (offset 0 and size 0 when there is none; its
     * size takes in header and footer), and the 128-byte ID3v1 tag at the
     * end (-1 when there is none, or the end cannot be known). */
    int64_t id3v2_offset;
    int64_t id3v2_size;
    int64_t id3v1_offset;
    /* The bytes of audio: from audio_offset (after the tags at the start)
     * to audio_end (before the tags at the end; -1 when the size is not
     * known). */
    int64_t audio_offset;
    int64_t audio_end;
} lyn_reader_info;

/* The program's own input: read up to size bytes into buffer, giving the
 * count read, 0 at the end, -1 on an error; seek to offset from whence
 * (SEEK_SET, SEEK_CUR or SEEK_END of <stdio.h>), giving the new position
 * or -1 (null: the input cannot seek); close the handle (may be null). The
 * reader calls close once, from lyn_reader_close; when lyn_reader_open_io
 * fails the handle stays the caller's and close is not called. */
typedef struct {
    long (*read)(void *handle, void *buffer, size_t size);
    int64_t (*seek)(void *handle, int64_t offset, int whence);
    void (*close)(void *handle);
} lyn_reader_io;

/* Error codes (negative; 0 is success). */
enum {
    LYN_READER_OK = 0,
    LYN_READER_E_INVALID = -1,        /* misuse: a null reader or argument, a negative count */
    LYN_READER_E_BAD_OPTION = -2,     /* an unknown sample format or flag */
    LYN_READER_E_OPEN = -3,           /* the file cannot be opened (errno tells why) */
    LYN_READER_E_READ = -4,           /* reading the input failed */
    LYN_READER_E_NO_AUDIO = -5,       /* no MPEG audio frame in the input */
    LYN_READER_E_NO_MEMORY = -6,      /* out of memory */
    LYN_READER_E_NOT_SEEKABLE = -7,   /* a backward seek or a scan on input without a seek callback */
    LYN_READER_E_SEEK = -8,           /* the input's seek failed */
    LYN_READER_E_FORMAT_CHANGED = -9, /* the sample rate changes here: the stream ends for this reader */
    LYN_READER_E_DECODE = -10         /* the engine failed beyond recovery */
};

/* Opens a reader on a file, on length bytes in memory (which stay the
 * caller's and must stay unchanged while the reader is open), or on the
 * program's own input. Reads the start of the stream (tags, information
 * frame, first audio frame). Null on failure with the code in *error (when
 * error is not null); *error is 0 on success. */
LYN_API lyn_reader *lyn_reader_open_file(const char *path, const lyn_reader_options *options, int *error);
LYN_API lyn_reader *lyn_reader_open_memory(const void *bytes, size_t length,
                                           const lyn_reader_options *options, int *error);
LYN_API lyn_reader *lyn_reader_open_io(const lyn_reader_io *io, void *handle,
                                       const lyn_reader_options *options, int *error);

/* Fills *info: 0, or an error code. */
LYN_API int lyn_reader_get_info(lyn_reader *reader, lyn_reader_info *info);

/* Reads up to frames sample frames (frames x channels samples of the
 * format) into samples: the number read, 0 at the end of the stream, or a
 * negative error code. A read gives fewer than asked only at the end. */
LYN_API long lyn_reader_read(lyn_reader *reader, void *samples, long frames);

/* Moves to sample frame `sample` (0 is the first that read() gives): 0, or
 * an error code. A sample at or past the end is the end: the next read
 * gives 0. */
LYN_API int lyn_reader_seek(lyn_reader *reader, int64_t sample);

/* The sample frame the next read gives; -1 for a null reader. */
LYN_API int64_t lyn_reader_tell(const lyn_reader *reader);

/* Frames that failed to decode and were concealed (each keeping its time,
 * as above) since the reader was opened; a frame decoded again after a
 * seek counts again. -1 for a null reader. */
LYN_API int64_t lyn_reader_damaged_frames(const lyn_reader *reader);

/* Reads every frame header of the input (no decoding): the exact length
 * and the index that seeks use. 0, or an error code. The position does not
 * move. */
LYN_API int lyn_reader_scan(lyn_reader *reader);

/* The message of an error code ("unknown error" for a code of none). */
LYN_API const char *lyn_reader_strerror(int error);

/* Closes the reader (and its input); a null reader is nothing. */
LYN_API void lyn_reader_close(lyn_reader *reader);

#ifdef __cplusplus
}
#endif

#endif
