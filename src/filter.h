// Filter chain over the subband samples of each decoded frame.
#pragma once

#include "engine/lyn.h"

using filter_func_t = lyn_flow (*)(void *context, lyn_frame *frame);

// Marks nodes malloced by filter_new; filter_free unlinks unmarked ones without freeing them.
enum : int { FILTER_OWNED = 0x1 };

struct filter_node {
    int flags;
    filter_func_t handler;
    void *context;
    filter_node *next;
};

filter_node *filter_init(filter_node *node, filter_func_t handler, void *context, filter_node *next);
filter_node *filter_new(filter_func_t handler, void *context, filter_node *next);
void filter_free(filter_node *chain);
// The first result other than LYN_FLOW_PROCEED skips the remaining filters and is returned; a null
// chain proceeds.
lyn_flow filter_run(filter_node *chain, lyn_frame *frame);

lyn_flow gain_filter(void *context, lyn_frame *frame);
lyn_flow mono_filter(void *context, lyn_frame *frame);
// context must be the player, whereas gain_filter reads a lyn_fixed_t through it.
lyn_flow fadein_filter(void *context, lyn_frame *frame);
