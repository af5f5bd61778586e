#!/bin/bash
# The project as a user installs and uses it: `cmake --install --strip`
# into a temporary prefix, then, by MODE:
#   tree        what is installed (program stripped, libraries with their
#               sonames exporting only what their headers declare, headers
#               that compile alone, package files), the examples built with
#               the CMake packages and run, and the uninstall script, which
#               removes exactly what was installed;
#   pkg-config  the examples built with `pkg-config --cflags --libs` and run
#               (skipped without pkg-config);
#   man         the installed manual page rendered by groff without warnings
#               and by `man -l` (skipped without them).
# Usage: install_test.sh MODE BUILD_DIR SOURCE_DIR CXX VERSION LIBDIR CXXFLAGS CC
# Exit status 77 is a skip (CTest SKIP_RETURN_CODE).
set -euo pipefail
mode=$1 build=$2 source=$3 cxx=$4 version=$5 libdir=$6 cxxflags=$7 cc=$8
skip() { echo "SKIPPED: $*"; exit 77; }
# The C examples linked against sanitized libraries: clang's C link leaves
# out the part of the sanitizer runtime that the libraries' C++ needs, and
# the C++ library that part needs in turn.
c_link=""
case $cxxflags in *-fsanitize*)
    "$cc" --version 2>/dev/null | grep -q clang && c_link="-fsanitize-link-c++-runtime -lstdc++" ;;
esac
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
pkg-config) command -v pkg-config >/dev/null || skip "needs pkg-config (Debian package pkgconf)" ;;
man)
    command -v groff >/dev/null || skip "needs groff (Debian package groff-base)"
    command -v man >/dev/null || skip "needs man (Debian package man-db)"
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/trevo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir -p "$prefix"

# cmake --install writes BUILD/install_manifest.txt; the one of a user's own
# `make install` is put back afterwards, so that `make uninstall` still
# removes what that installed. (The tests that install hold a CTest
# resource lock, so they never install at once.)
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$work/user-manifest.txt"
restore_manifest() {
    mv "$manifest" "$work/manifest.txt"
    if [ -f "$work/user-manifest.txt" ]; then mv "$work/user-manifest.txt" "$manifest"; fi
}
if [ "$mode" = tree ]; then
    # Files of others in the prefix, which the uninstall must leave alone.
    mkdir -p "$prefix/share/man/man1" "$prefix/$libdir" "$prefix/include"
    echo other >"$prefix/share/man/man1/other.1"
    echo other >"$prefix/$libdir/libother.so"
    echo other >"$prefix/include/other.h"
fi
if ! cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1; then
    restore_manifest
    cat "$work/install.log"
    fail "cmake --install failed"
fi
restore_manifest

# A sample file with an ID3v2.4 tag in UTF-8 before the audio, and what the
# tags example prints of it (among its other frames).
cat "$source/tests/fixtures/tags/v24-utf8-part0.tag" "$source/demo/sample.mp3" >"$work/tagged.mp3"
expected_tags='TIT2 (Title/songname/content description): Café € title
TPE1 (Lead performer(s)/soloist(s)): First Artist / Second Artist
TCON (Content type): Rock / Jazz
TXXX (User defined text information frame): key: value
APIC (Attached picture): image/png: cover: [102400 bytes]'

# Runs an example: with the installed libraries on LD_LIBRARY_PATH, unless
# it was linked with a run path to them (examples_rpath=1).
examples_rpath=0
run_example() {
    if [ "$examples_rpath" = 1 ]; then
        env -u LD_LIBRARY_PATH "$@"
    else
        LD_LIBRARY_PATH="$prefix/$libdir" "$@"
    fi
}

# Runs the examples in folder $1 and compares what they give with the
# program's: the decoding example's WAVE files with `trevo --no-gapless -d
# -o` (rounded, not dithered, the frames whole: the example keeps the
# encoder's delay and padding) byte for byte from the format chunk on
# (trevo's files keep a 36-byte JUNK chunk before it, room for 64-bit
# lengths), over Layers II and III, stereo and mono.
run_examples() {
    local bin=$1 f
    for f in demo/sample.mp3 tests/fixtures/l2-stereo.mp2 tests/fixtures/l3-lsf-mono.mp3; do
        run_example "$bin/decode" "$source/$f" "$work/example.wav" ||
            fail "the decoding example failed on $f"
        "$prefix/bin/trevo" -q --no-gapless -d -o "$work/trevo.wav" "$source/$f" || fail "trevo failed on $f"
        [ "$(head -c 16 "$work/trevo.wav" | tail -c 4)" = JUNK ] || fail "trevo's WAVE of $f has no JUNK chunk"
        cmp -s <(tail -c +13 "$work/example.wav") <(tail -c +49 "$work/trevo.wav") ||
            fail "the decoding example's WAVE of $f is not trevo's"
    done
    run_example "$bin/decode" "$source/README.md" "$work/none.wav" 2>/dev/null &&
        fail "the decoding example succeeded on a file without audio"
    run_example "$bin/tags" "$work/tagged.mp3" >"$work/tags.txt" ||
        fail "the tags example failed"
    while IFS= read -r line; do
        grep -qxF -- "$line" "$work/tags.txt" || {
            cat "$work/tags.txt"
            fail "the tags example does not print: $line"
        }
    done <<<"$expected_tags"
    run_example "$bin/tags" "$work/missing.mp3" 2>/dev/null &&
        fail "the tags example succeeded on a missing file"

    # The reader's examples (C): the WAVE file holds the samples of the
    # program's raw output with the encoder's delay and padding trimmed,
    # rounded (after its 44-byte header, little-endian as this host); the
    # samples printed at a time are those of that output there.
    for f in demo/sample.mp3 tests/fixtures/l3-vbr.mp3 tests/fixtures/l2-stereo.mp2 \
        tests/fixtures/l3-lsf-mono.mp3; do
        run_example "$bin/reader" "$source/$f" "$work/reader.wav" ||
            fail "the reader example failed on $f"
        "$prefix/bin/trevo" -q -A 0 -d -b 16 --gapless -o "raw:$work/trevo.raw" "$source/$f" ||
            fail "trevo failed on $f"
        [ "$(head -c 4 "$work/reader.wav")$(head -c 12 "$work/reader.wav" | tail -c 4)" = RIFFWAVE ] ||
            fail "the reader example's output of $f is not a WAVE file"
        cmp -s <(tail -c +45 "$work/reader.wav") "$work/trevo.raw" ||
            fail "the reader example's samples of $f are not trevo's"
    done
    run_example "$bin/reader" "$source/README.md" "$work/reader-none.wav" 2>/dev/null &&
        fail "the reader example succeeded on a file without audio"
    [ -e "$work/reader-none.wav" ] && fail "the reader example left a WAVE file of a failed decode"
    # l3-vbr.mp3: 44100 Hz stereo; 0.75 s is sample 33075, 4 bytes each.
    "$prefix/bin/trevo" -q -A 0 -d -b 16 --gapless -o "raw:$work/trevo.raw" "$source/tests/fixtures/l3-vbr.mp3"
    run_example "$bin/seek" "$source/tests/fixtures/l3-vbr.mp3" 0.75 3 \
        >"$work/seek.txt" || fail "the seek example failed"
    expected=$(od -An -v -t d2 -w4 -j $((33075 * 4)) -N 12 "$work/trevo.raw" |
        awk '{print 33075 + NR - 1, $1, $2}')
    [ "$(cat "$work/seek.txt")" = "$expected" ] ||
        fail "the seek example prints $(cat "$work/seek.txt"), not $expected"
    return 0
}

case $mode in
tree)
    # The files a user and a distribution expect, and the program stripped.
    for f in bin/trevo share/man/man1/trevo.1; do
        [ -e "$prefix/$f" ] || fail "not installed: $f"
    done
    for lib in lyn id3; do
        for f in include/trevo/$lib.h include/trevo/reader.h "$libdir/libtrevo-$lib.so.$version" "$libdir/libtrevo-$lib.so.0" \
            "$libdir/libtrevo-$lib.so" "$libdir/libtrevo-$lib.a" "$libdir/pkgconfig/trevo-$lib.pc" \
            "$libdir/cmake/trevo-$lib/trevo-$lib-config.cmake" \
            "$libdir/cmake/trevo-$lib/trevo-$lib-config-version.cmake"; do
            [ -e "$prefix/$f" ] || fail "not installed: $f"
        done
    done
    if command -v msgfmt >/dev/null; then
        [ -f "$prefix/share/locale/en@quot/LC_MESSAGES/trevo.mo" ] || fail "catalogue not installed"
    fi
    readelf -S "$prefix/bin/trevo" | grep -q '\.symtab' && fail "bin/trevo is not stripped"
    "$prefix/bin/trevo" -V >"$work/version.txt" || fail "the installed program does not run"
    grep -qx "trevo $version" "$work/version.txt" || fail "trevo -V does not report version $version"
    grep -q "^\.TH TREVO 1 .*\"trevo $version\"" "$prefix/share/man/man1/trevo.1" ||
        fail "the manual page does not name version $version"

    # Each library: its soname, and no symbol exported that its header does
    # not declare (the names demangled, down to the bare name). A sanitizer
    # build adds its own: instrumentation data, coverage sections, and with
    # clang the type descriptors of the function types it checks calls by.
    generated='^__(odr_asan|asan|ubsan|sanitizer)'
    case $cxxflags in *-fsanitize*) generated="$generated|^__(start|stop)___sancov|^typeinfo (name )?for " ;; esac
    for lib in lyn id3; do
        so=$prefix/$libdir/libtrevo-$lib.so.$version
        headers=$prefix/include/trevo/$lib.h
        [ $lib = lyn ] && headers="$headers $prefix/include/trevo/reader.h"
        readelf -d "$so" | grep -q "SONAME.*\[libtrevo-$lib\.so\.0\]" || fail "libtrevo-$lib: soname"
        nm -D --defined-only "$so" | awk '{print $3}' | c++filt | sed 's/(.*//' |
            grep -vE "$generated" >"$work/$lib.symbols" || true
        [ -s "$work/$lib.symbols" ] || fail "libtrevo-$lib exports nothing"
        while read -r name; do
            # shellcheck disable=SC2086
            grep -qw -- "$name" $headers || fail "libtrevo-$lib exports $name, which its headers do not declare"
        done <"$work/$lib.symbols"
    done

    # Each header compiles alone, warning-free, as C++17.
    for header in "$prefix"/include/trevo/*.h; do
        echo "#include <trevo/$(basename "$header")>" >"$work/one.cpp"
        "$cxx" -std=c++17 -Wall -Wextra -pedantic -Werror $cxxflags -I"$prefix/include" \
            -c "$work/one.cpp" -o "$work/one.o" || fail "$(basename "$header") does not compile alone"
    done
    # The reader's header is C too: alone, as C99.
    echo "#include <trevo/reader.h>" >"$work/one.c"
    "$cc" -std=c99 -Wall -Wextra -pedantic -Werror $cxxflags -I"$prefix/include" -c "$work/one.c" \
        -o "$work/one.o" || fail "reader.h does not compile alone as C99"

    # The examples through the CMake packages.
    cmake -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $cxxflags" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror $cxxflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$c_link" \
        >"$work/examples.log" 2>&1 || { cat "$work/examples.log"; fail "the examples do not configure"; }
    cmake --build "$work/examples" >>"$work/examples.log" 2>&1 ||
        { cat "$work/examples.log"; fail "the examples do not build with the CMake packages"; }
    run_examples "$work/examples"

    # Uninstall: exactly the files installed go, the others stay.
    cmake -DMANIFEST="$work/manifest.txt" -P "$source/cmake/uninstall.cmake" >"$work/uninstall.log" ||
        fail "uninstall failed"
    left=$(cd "$prefix" && find . ! -type d | sort)
    [ "$left" = "$(printf '%s\n' ./include/other.h "./$libdir/libother.so" ./share/man/man1/other.1 | sort)" ] ||
        fail "after uninstall the prefix holds: $left"
    for d in include/trevo "$libdir/cmake/trevo-lyn" "$libdir/cmake/trevo-id3"; do
        [ -e "$prefix/$d" ] && fail "uninstall left the folder $d"
    done

    # A staged install (DESTDIR, as packagers do): the manifest names the
    # files without it, and the uninstall with the same DESTDIR removes them
    # from the staging folder.
    [ -f "$manifest" ] && cp -p "$manifest" "$work/user-manifest.txt"
    DESTDIR=$work/stage cmake --install "$build" --prefix /trevo-staged >"$work/install.log" 2>&1 ||
        { restore_manifest; cat "$work/install.log"; fail "cmake --install with DESTDIR failed"; }
    restore_manifest
    [ -x "$work/stage/trevo-staged/bin/trevo" ] || fail "DESTDIR: the program is not below the staging folder"
    grep -q '^prefix=/trevo-staged$' "$work/stage/trevo-staged/$libdir/pkgconfig/trevo-id3.pc" ||
        fail "DESTDIR: the pkg-config file does not name the prefix"
    DESTDIR=$work/stage cmake -DMANIFEST="$work/manifest.txt" -P "$source/cmake/uninstall.cmake" \
        >"$work/uninstall.log" || fail "uninstall with DESTDIR failed"
    left=$(cd "$work/stage" && find . ! -type d)
    [ -z "$left" ] || fail "after uninstall with DESTDIR the staging folder holds: $left"
    ;;
pkg-config)
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    for pc in trevo-lyn trevo-id3; do
        [ "$(pkg-config --modversion $pc)" = "$version" ] || fail "$pc.pc: version"
    done
    pkg-config --static --libs trevo-id3 | grep -qw -- -lz || fail "trevo-id3.pc: zlib missing for static linking"
    mkdir -p "$work/bin"
    # As the README shows it for a prefix outside the system's library path:
    # a run path to the libraries' folder, so the programs run as they are.
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 -Wall -Wextra -Werror $cxxflags "$source/examples/decode.cpp" \
        $(pkg-config --cflags --libs trevo-lyn) -Wl,-rpath,"$(pkg-config --variable=libdir trevo-lyn)" \
        -o "$work/bin/decode" || fail "decode.cpp does not build with pkg-config"
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 -Wall -Wextra -Werror $cxxflags "$source/examples/tags.cpp" \
        $(pkg-config --cflags --libs trevo-id3) -Wl,-rpath,"$(pkg-config --variable=libdir trevo-id3)" \
        -o "$work/bin/tags" || fail "tags.cpp does not build with pkg-config"
    for example in reader seek; do
        # shellcheck disable=SC2046
        "$cc" -std=c99 -Wall -Wextra -pedantic -Werror $cxxflags $c_link "$source/examples/$example.c" \
            $(pkg-config --cflags --libs trevo-lyn) -Wl,-rpath,"$(pkg-config --variable=libdir trevo-lyn)" \
            -o "$work/bin/$example" || fail "$example.c does not build with pkg-config"
    done
    examples_rpath=1
    run_examples "$work/bin"
    ;;
man)
    page=$prefix/share/man/man1/trevo.1
    groff -man -ww -z "$page" 2>"$work/groff.txt" || fail "groff fails on the manual page"
    [ -s "$work/groff.txt" ] && { cat "$work/groff.txt"; fail "groff warns about the manual page"; }
    MANWIDTH=80 man -l "$page" >"$work/man.txt" 2>"$work/man-errors.txt" ||
        { cat "$work/man-errors.txt"; fail "man -l cannot render the installed page"; }
    grep -q "trevo" "$work/man.txt" && grep -q "SYNOPSIS" "$work/man.txt" ||
        fail "man -l renders no synopsis"
    ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
