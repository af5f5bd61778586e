// Version, copyright and build-option strings of the decoding engine.
#include "engine/lyn.h"

const char lyn_version[] = "trevo decoding engine " TREVO_VERSION;
const char lyn_copyright[] = "Copyright (C) 2026 The trevo developers";
const char lyn_build[] = "NDEBUG FPM_INTEL ASO_ZEROCHECK OPT_ACCURACY OPT_SSO ";
