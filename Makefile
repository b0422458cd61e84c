# Entry points: make run, make demo, make test, make bench [BENCH=name],
# make fuzz [FUZZ=name] [FUZZ_SECONDS=20].
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ ?=
FUZZ_SECONDS ?= 20

.PHONY: setup build-dev build-release build-run build-demo build-fuzz build-windows build-macos run demo test test-windows test-macos bench fuzz fuzz-seeds clean

setup:
	@bash scripts/setup

build-dev: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

# The release tree, built for the build preset of the name: everything
# (release, for the benchmarks), or only the program with its interface
# (run) and the demonstration beside it (demo), without a suite or benchmark.
build-release build-run build-demo: build-%: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset $* -j $(JOBS)

build-fuzz:
	@bash scripts/setup fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

run: build-run
	@bash scripts/run build/release

demo: build-demo
	@bash scripts/run build/release demo

test: build-dev
	@ctest --preset dev -j $(JOBS)

# The Windows side cross-built with mingw-w64 and run under Wine.
test-windows:
	@bash scripts/setup windows
	@JOBS=$(JOBS) bash scripts/test-windows

# The macOS side: the manager built for a macOS host (the macos preset
# builds only the libraries its suites link, and those suites), run over the
# macOS program stand-ins.
build-macos: setup
	@cmake --preset macos >/dev/null
	@cmake --build --preset macos -j $(JOBS)

test-macos: build-macos
	@ctest --preset macos -j $(JOBS)

# The Windows cross-build, for the benchmark of its runner under Wine.
build-windows:
	@bash scripts/setup windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

bench: build-release build-fuzz build-windows
	@bash scripts/bench build/release $(BENCH)
	@if [[ -z "$(BENCH)" || "$(BENCH)" == fuzz_* ]]; then bash scripts/fuzz --report build/fuzz 10 $(BENCH:fuzz_%=%); fi

# Every fuzz target for FUZZ_SECONDS each, or only the one named by FUZZ.
fuzz: build-fuzz
	@JOBS=$(JOBS) bash scripts/fuzz build/fuzz $(FUZZ_SECONDS) $(FUZZ)

# Writes the seed corpora again with the tests' builders.
fuzz-seeds: build-dev
	@cmake --build --preset dev -j $(JOBS) --target morva_fuzz_seeds
	@build/dev/tests/morva_fuzz_seeds tests/fuzz/corpus

clean:
	rm -rf build
