// Message catalogue helpers: every user-visible text goes through _().
#pragma once

#include <libintl.h>

#define _(text) gettext(text)
#define N_(text) (text)
