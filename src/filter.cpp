// Placeholder until this module is written.
#include "src/filter.h"

filter_node *filter_init(filter_node *node, filter_func_t, void *, filter_node *) { return node; }
filter_node *filter_new(filter_func_t, void *, filter_node *) { return nullptr; }
void filter_free(filter_node *) {}
lyn_flow filter_run(filter_node *, lyn_frame *) { return LYN_FLOW_PROCEED; }
lyn_flow gain_filter(void *, lyn_frame *) { return LYN_FLOW_PROCEED; }
lyn_flow mono_filter(void *, lyn_frame *) { return LYN_FLOW_PROCEED; }
lyn_flow fadein_filter(void *, lyn_frame *) { return LYN_FLOW_PROCEED; }
