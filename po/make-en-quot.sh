#!/bin/sh
# Makes po/en@quot.po from po/trevo.pot: English with the ASCII quotes
# `like this' and "like this" turned into typographic quotes, the way
# gettext's own en@quot catalogues do it.
set -eu
cd "$(dirname "$0")"
quot=/usr/share/gettext/po/quot.sed
[ -f "$quot" ] || { echo "make-en-quot: $quot not found (gettext package)" >&2; exit 1; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
msginit --no-translator --locale=en@quot -i trevo.pot -o "$tmp" >/dev/null 2>&1
sed -i 's/charset=ASCII/charset=UTF-8/; s/charset=CHARSET/charset=UTF-8/' "$tmp"
msgfilter -i "$tmp" -o en@quot.po sed -f "$quot"
