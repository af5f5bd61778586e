// Version, copyright and build-option strings of the decoding engine.
#pragma once

extern const char lyn_version[];
extern const char lyn_copyright[];
extern const char lyn_build[];
