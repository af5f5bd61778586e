// Start-up banner, version report and licence notice.
#pragma once

#include <cstdio>

extern const char trevo_version[];
extern const char trevo_copyright[];
extern const char trevo_build[];

// With `default_output`, the line names the output used because no -o was
// given ("alsa:default", "null").
void ver_banner(FILE *stream, const char *default_output = nullptr);
void copyright(FILE *stream, const char *line);
void ver_version(FILE *stream);
void ver_license(FILE *stream);
