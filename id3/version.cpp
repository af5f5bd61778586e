// Version, copyright and build-option strings of the tag library.
#include "id3/id3.h"

const char id3_version[] = "trevo ID3 tag library " TREVO_VERSION;
const char id3_copyright[] = "Copyright (C) 2026 The trevo developers";
const char id3_build[] = "NDEBUG ";
