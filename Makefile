# Thin wrapper over CMake. `make` builds build/trevo, `make check` runs every
# test, `make demo` decodes the bundled sample. `make install` installs into
# PREFIX (DESTDIR, if given, is put before it), `make uninstall` removes what
# that installed. CMAKE_FLAGS is added to every
# configuration, e.g. CMAKE_FLAGS=-DTREVO_WERROR=ON (warnings as errors, as
# CI builds); it takes effect when a build folder is first configured.
BUILD    ?= build
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE    ?= cmake
CMAKE_FLAGS ?=

.PHONY: all configure check demo install uninstall pot clean

all: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

configure:
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS); \
	fi

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target trevo
	$(BUILD)/trevo -o demo.wav demo/sample.mp3

install:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --strip

# Removes every file that install_manifest.txt (written by the last install
# from this build) lists, below DESTDIR if the install was.
uninstall:
	DESTDIR="$(DESTDIR)" $(CMAKE) -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/uninstall.cmake

pot: configure
	$(CMAKE) --build $(BUILD) --target pot

clean:
	rm -rf $(BUILD)

# Sanitized build (address and undefined behaviour) with the whole test
# suite run against it, the whole suite built with clang, and the libFuzzer
# targets (clang).
SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD    ?= build-clang
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 30

.PHONY: sanitize check-clang fuzz fuzz-smoke

sanitize:
	@if [ ! -f $(SANITIZE_BUILD)/CMakeCache.txt ]; then \
	  $(CMAKE) -S . -B $(SANITIZE_BUILD) -DTREVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS); \
	fi
	$(CMAKE) --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

check-clang:
	@if [ ! -f $(CLANG_BUILD)/CMakeCache.txt ]; then \
	  $(CMAKE) -S . -B $(CLANG_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); \
	fi
	$(CMAKE) --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz:
	@if [ ! -f $(FUZZ_BUILD)/CMakeCache.txt ]; then \
	  $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DTREVO_FUZZ=ON -DTREVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS); \
	fi
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-smoke: fuzz
	fuzz/smoke.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# One clang build that does what sanitize, check-clang and fuzz-smoke do
# separately, for CI: the whole suite under the address and undefined-
# behaviour sanitizers, with the libFuzzer targets built beside it (the
# libraries carry the fuzzers' coverage instrumentation) and run for
# FUZZ_SECONDS each. The one test that writes a file past 4 GiB (label
# large) runs in the plain build only.
CLANG_FUZZ_BUILD ?= build-clang-fuzz

.PHONY: check-clang-fuzz

check-clang-fuzz:
	@if [ ! -f $(CLANG_FUZZ_BUILD)/CMakeCache.txt ]; then \
	  $(CMAKE) -S . -B $(CLANG_FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DTREVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS); \
	fi
	$(CMAKE) --build $(CLANG_FUZZ_BUILD) -j $(JOBS)
	cd $(CLANG_FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -LE large
	fuzz/smoke.sh $(CLANG_FUZZ_BUILD) $(FUZZ_SECONDS)

# The threaded tests under the thread sanitizer: the reader's test program
# alone, built with -fsanitize=thread, runs its test of many readers in
# many threads.
TSAN_BUILD ?= build-tsan

.PHONY: tsan

tsan:
	@if [ ! -f $(TSAN_BUILD)/CMakeCache.txt ]; then \
	  $(CMAKE) -S . -B $(TSAN_BUILD) -DTREVO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS); \
	fi
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS) --target test_reader
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/test_reader --gtest_filter='ReaderThreads.*'

# The generated tables of the engine from the standards' tables in
# tools/tables: `make tables` rewrites them, `make tables-check` fails if any
# differs from what the inputs give.
PYTHON ?= python3

.PHONY: tables tables-check
tables:
	$(PYTHON) tools/tables/gen_tables.py

tables-check:
	$(PYTHON) tools/tables/gen_tables.py --check

# Decoding speed against mpg123 (and ffmpeg): bench/bench.sh [RUNS=n];
# then the Python package's benchmark where the build has the package.
.PHONY: bench
bench: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target trevo reader_bench make_stream cputime
	@if [ -f $(BUILD)/python/interpreter ]; then $(CMAKE) --build $(BUILD) -j $(JOBS) --target trevo_python; fi
	BUILD=$(BUILD) bench/bench.sh $(RUNS)
