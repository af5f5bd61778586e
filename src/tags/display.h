// What the player shows and takes from tags: ID3 tags, APE text items, the
// Replay Gain applied, the encoder tag.
#pragma once

#include <vector>

#include "engine/lyn.h"
#include "src/tags/rgain.h"

struct ape_item;
struct id3_tag;
struct player;

void print_labelled(const char *label, const char *format, ...);
// Shows an ID3 tag (by the message level) and takes its length, relative
// volume and Replay Gain values into the player record.
void list_id3_tag(const id3_tag *tag, player *p);
void show_encoder_tag(player *p);
void show_gain_record(const gain_record *record);
// "Replay Gain: ..." for the adjustment applied.
void show_replay_gain(const rgain_choice *choice);
// The text items of an APE tag, each under its key.
void show_ape_items(const std::vector<ape_item> &items);
