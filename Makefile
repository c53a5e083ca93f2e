# make test   install what is missing, check layers and formatting, build with sanitizers, run every test
# make bench  release build, run the benchmarks and print their figures
# make run    start the application

TEST_DIR    := build/test
RELEASE_DIR := build/release
JOBS        ?= $(shell nproc)
# Every build compiles the same batches of files with the same precompiled headers, so a missing include or a
# clash between two files' helpers breaks all of them at once, and the release build costs a quarter as much.
SAME_UNITS  := -DTESSARY_PRECOMPILE_HEADERS=ON -DTESSARY_UNITY_BUILD=ON
# bash for its `time`, which prints what the build and the tests cost in wall and processor time.
SHELL       := /bin/bash

.PHONY: deps check test bench run format

deps:
	@tools/install-deps

check: deps
	tools/check-layers
	tools/check-format

test: check
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARY_SANITIZE=ON -DTESSARY_BUILD_TESTS=ON \
		-DTESSARY_WARNINGS_AS_ERRORS=ON $(SAME_UNITS)
	@TIMEFORMAT='Build took %0R s (%0U s user, %0S s system)'; time cmake --build $(TEST_DIR) -j $(JOBS)
	@TIMEFORMAT='Tests took %0R s (%0U s user, %0S s system)'; \
		time (cd $(TEST_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS))

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=ON \
		-DTESSARY_WARNINGS_AS_ERRORS=OFF $(SAME_UNITS)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@set -e; found=0; for b in $(RELEASE_DIR)/bench/bench_*; do \
		[ -x "$$b" ] || continue; found=1; echo "== $$(basename $$b)"; "$$b"; done; \
	[ $$found -eq 1 ] || echo "No benchmarks yet."

run: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
		-DTESSARY_WARNINGS_AS_ERRORS=OFF $(SAME_UNITS)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(RELEASE_DIR)/src/tessary

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
