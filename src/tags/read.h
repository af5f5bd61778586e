// Reading tags from the input: the ID3 tags of a file through tag file
// access, the tags at its end (APEv2, Lyrics3v2, ID3v1) that bound its
// audio, tags met inside the stream, and the Replay Gain that all of them
// and the encoder tag state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lyn.h"
#include "src/tags/rgain.h"

struct id3_tag;
struct player;

// One item of an APEv2 tag: text (UTF-8, values separated by NUL bytes) or
// other data, which is kept only as its kind.
struct ape_item {
    std::string key;
    std::string value;
    bool text;
};

// Reads `count` APE items that must fill `length` bytes exactly; false
// (items cleared) when they do not.
bool ape_parse_items(const unsigned char *data, size_t length, uint32_t count, std::vector<ape_item> *items);

// The tags at the end of a file of `size` bytes, in any order: ID3v1,
// APEv2 (with or without its header), Lyrics3v2. `audio_end` is where the
// first of them begins (size when there is none); a tag whose sizes do not
// hold together ends the search, so that real audio is never cut.
struct trailing_tags {
    uint64_t audio_end;
    bool has_ape;
    std::vector<ape_item> ape;  // the items of the last APE tag found
};
void read_trailing_tags(int fd, uint64_t size, trailing_tags *found);

// An APE tag's Replay Gain items, keys without regard to case.
void read_ape_replay_gain(const std::vector<ape_item> &items, replay_gain_record *record);
// The Replay Gain of an ID3 tag: "TXXX" values, and an "RGAD" frame.
void read_id3_replay_gain(const id3_tag *tag, replay_gain_record *record);

// Reads and shows the tags of the current input: ID3 through tag file
// access (or PLAY_STREAM_TAGS when that is not possible), and for a regular
// file the tags at its end, which also bound the input (in_limited). Applies
// the Replay Gain they state.
void player_file_tags(player *p);
// A tag at the stream's current position after a loss of sync: returns -1
// if there is none; else skips (or reads and shows) it and returns 0, also
// when only the start of a tag's header is in the buffer, which then waits
// for more input (in_hold).
int player_stream_tag(player *p, lyn_stream *stream);
// Applies the Replay Gain chosen from what the file's sources stated so
// far, if it differs from what is applied, and shows it.
void player_replay_gain(player *p);
