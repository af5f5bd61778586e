// Placeholder until this module is written.
#include "src/tag.h"

void tag_init(encoder_tag_record *record) { record->present = 0; record->encoder_text[0] = 0; }
int tag_parse(encoder_tag_record *, const lyn_stream *) { return -1; }
