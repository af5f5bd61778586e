// Placeholder until this module is written.
#include "src/trevo.h"

int trevo_main(int, char **) { return 2; }
