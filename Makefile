# Entry points: `make test` and `make demo`. Both install what is missing first.
# `make check`, `make check-tsan` and `make fuzz` build with sanitizers.
# Tests build in BUILD_DIR with debug information; what is installed, demonstrated,
# published or measured is built in release mode, stripped, in RELEASE_DIR.
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The launcher updates itself in place: a user's install goes where that user
# can write (~/.local); root's goes system-wide, updated by root only.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)
# The sanitizer builds live beside the normal one (Debug with -O1: asserts on,
# tolerable speed; warnings are the normal build's business).
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
SANITIZER_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVORA_WERROR=OFF -DVORA_BENCHMARKS=OFF
# The tests that run threads of their own: the worker and parallel hashing
# (launcher_core), the downloader and analytics (kx_common), the message loop
# and background image decoding (uikit).
TSAN_TESTS = test_kx_common test_launcher_core test_uikit
# Fuzzing with libFuzzer needs clang; its build has a folder of its own.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: deps configure build test test-kill check check-tsan fuzz release demo install bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The kill test alone, 30 rounds instead of the 3 of `test` (README).
test-kill: build
	@cd $(BUILD_DIR) && VORA_KILL_ROUNDS=$${VORA_KILL_ROUNDS:-30} ctest --output-on-failure -V --timeout 1800 \
		-R 'SharedMachine.LauncherKilledAtARandomMomentOfAnUpdateLeavesNothingBroken'

release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer:
# any report fails the test that caused it. `.ci/run` runs it after `test`.
# Library caches that live until exit are not leaks of ours (tests/sanitizers/lsan.supp).
SANITIZER_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp UBSAN_OPTIONS=print_stacktrace=1
check: deps
	@cmake -S . -B $(ASAN_BUILD_DIR) $(SANITIZER_CMAKE_FLAGS) -DVORA_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@$(SANITIZER_ENV) cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	@cd $(ASAN_BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

# The tests that use threads, built with ThreadSanitizer: any report fails the
# test (its exit code). Not part of `.ci/run`. What libraries built without
# ThreadSanitizer hand between their own threads is not ours (tests/sanitizers/tsan.supp).
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp
check-tsan: deps
	@cmake -S . -B $(TSAN_BUILD_DIR) $(SANITIZER_CMAKE_FLAGS) -DVORA_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@$(TSAN_ENV) cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_BUILD_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$'

# Every fuzz target (or FUZZ_TARGETS) for FUZZ_SECONDS each, built with clang,
# libFuzzer, ASan and UBSan (scripts/fuzz). Not part of `test`, which replays
# the committed corpora through the same targets.
fuzz:
	@scripts/install-deps --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORA_FUZZ=ON \
	  -DVORA_SANITIZE=address,undefined -DVORA_WERROR=OFF -DVORA_BENCHMARKS=OFF $(CMAKE_FLAGS) >/dev/null
	@$(SANITIZER_ENV) cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets
	@$(SANITIZER_ENV) FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz $(FUZZ_TARGETS)

# The launcher's whole job against a private nginx (scripts/demo). Not part of `test`.
demo:
	@BUILD_DIR=$(RELEASE_DIR) JOBS=$(JOBS) CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)" scripts/demo

# The launcher, its tools and a menu entry below PREFIX (cmake/install.cmake).
install: release
	@cmake --install $(RELEASE_DIR) --prefix $(PREFIX) --strip
	@if [ "$$(id -u)" = 0 ]; then echo "note: installed as root below $(PREFIX): only root can update the launcher there (a user's own install: make install as that user, into ~/.local)"; fi

# The launcher against the standard tools (bench/run_bench.py, docs/performance.md).
bench: release
	@nice -n 19 cmake/run_isolated.sh python3 bench/run_bench.py --build-dir $(RELEASE_DIR) --write docs/performance.md

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
