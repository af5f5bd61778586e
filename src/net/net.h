// Network input: HTTP and HTTPS names on the command line and in play
// lists, read through libcurl while the keys stay live. The player opens a
// URL with net_open, reads its audio with net_read in place of read(2) and
// ends it with net_close; builds without libcurl answer every URL with a
// message.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct player;

// Whether a name is an http:// or https:// URL (the scheme in any case).
bool net_is_url(const char *name);
// Whether this build reads URLs at all.
bool net_available();

// net_open's results besides 0 (audio follows, p->net is set) and -1 (the
// entry failed; reported).
constexpr int NET_OPEN_STOPPED = 1;  // a key or a signal ended it before the answer came
constexpr int NET_OPEN_LIST = 2;     // a play list: its text in *list, its final URL in *base
int net_open(player *p, const char *url, std::string *list, std::string *base);

// The file header of a stream (the ICY station fields), in place of the
// ID3 tags read from a file; also sets what the player takes from the
// answer (the byte count of a file for its estimated length, tags read
// from the stream).
void net_show_header(player *p);

// Reads up to `room` bytes: the count, 0 at the end of the stream (a
// failure is reported and counts as the end, so that what arrived is
// played), or NET_READ_STOP when a key or a signal ended the file while
// waiting.
constexpr ssize_t NET_READ_STOP = -2;
ssize_t net_read(player *p, unsigned char *buffer, size_t room);

// Moves the stream to `offset` bytes from its start (counted in the bytes
// net_read hands out): forward by reading on (the keys live), back (in a
// file, not a live stream) by asking the server again, from there where it
// takes ranges, else from the start and reading on. Returns 0; -1 when back
// is not possible (nothing changed); -2 when the stream ended on the way (a
// failure reported, or a key or a signal).
bool net_can_seek_back(const player *p);
int net_seek(player *p, unsigned long long offset);

// At the end of the stream, the bytes the decoder could not use: a frame
// cut short there is reported.
void net_at_end(player *p, const unsigned char *tail, size_t length);

// Ends the transfer; -1 when it failed (already reported), else 0.
int net_close(player *p);

// Releases libcurl at the end of the program.
void net_finish();

// A reference in a list fetched from `base` made absolute (an absolute
// URL stays as it is); false when it is no usable URL.
bool net_resolve(const std::string &base, const std::string &reference, std::string *url);
