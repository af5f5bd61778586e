// Version, copyright and build-option strings of the tag library.
#pragma once

extern const char id3_version[];
extern const char id3_copyright[];
extern const char id3_build[];
