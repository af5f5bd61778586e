// Placeholder until this module is written.
#include "src/rgain.h"

void rgain_parse(gain_record *record, lyn_bitptr *) { *record = {}; }
const char *rgain_originator(const gain_record *) { return nullptr; }
