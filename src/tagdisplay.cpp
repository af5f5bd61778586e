// Placeholder until this module is written.
#include "src/player.h"

void print_labelled(const char *, const char *, ...) {}
void list_id3_tag(const id3_tag *, player *) {}
void show_encoder_tag(player *) {}
void show_gain_record(const gain_record *) {}
void player_file_tags(player *) {}
int player_stream_tag(player *, lyn_stream *) { return -1; }
