// Placeholder until this module is written.
#include "engine/decoder.h"

void lyn_decoder_init(lyn_decoder *, void *, lyn_input_func, lyn_header_func, lyn_filter_func,
                      lyn_output_func, lyn_error_func, lyn_message_func) {}
int lyn_decoder_run(lyn_decoder *, int) { return -1; }
int lyn_decoder_finish(lyn_decoder *) { return 0; }
int lyn_decoder_message(lyn_decoder *, void *, unsigned int *) { return -1; }
