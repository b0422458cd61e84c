# Entry points: make run, make test, make bench [BENCH=name].
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: setup build-dev build-release run test test-windows bench clean

setup:
	@bash scripts/setup

build-dev: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

build-release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build-release
	@bash scripts/run build/release

test: build-dev
	@ctest --preset dev -j $(JOBS)

# The Windows side cross-built with mingw-w64 and run under Wine.
test-windows:
	@bash scripts/setup windows
	@JOBS=$(JOBS) bash scripts/test-windows

bench: build-release
	@bash scripts/bench build/release $(BENCH)

clean:
	rm -rf build
