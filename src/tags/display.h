// What the player shows and takes from tags: ID3 tags, the encoder tag and
// its Replay Gain; and reading tags from the file or from the stream.
#pragma once

#include "engine/lyn.h"
#include "src/tags/rgain.h"

struct id3_tag;
struct player;

void print_labelled(const char *label, const char *format, ...);
void list_id3_tag(const id3_tag *tag, player *p);
void show_encoder_tag(player *p);
void show_gain_record(const gain_record *record);
// Reads and shows the ID3 tags of the current input through tag file access
// (run loop, per file); sets PLAY_STREAM_TAGS when that is not possible.
void player_file_tags(player *p);
// In-stream ID3 tag at the stream's current position: returns -1 if there is
// none, else skips (or reads and shows) it and returns 0.
int player_stream_tag(player *p, lyn_stream *stream);
