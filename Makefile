# Entry points: `make test` and `make demo`. Both install what is missing first.
# Tests build in BUILD_DIR with debug information; what is installed, demonstrated,
# published or measured is built in release mode, stripped, in RELEASE_DIR.
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: deps configure build test test-kill release demo install bench clean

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

# The launcher's whole job against a private nginx (scripts/demo). Not part of `test`.
demo:
	@BUILD_DIR=$(RELEASE_DIR) JOBS=$(JOBS) CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)" scripts/demo

# The launcher, its tools and a menu entry below PREFIX (cmake/install.cmake).
install: release
	@cmake --install $(RELEASE_DIR) --prefix $(PREFIX) --strip

# The launcher against the standard tools (bench/run_bench.py, docs/performance.md).
bench: release
	@nice -n 19 cmake/run_isolated.sh python3 bench/run_bench.py --build-dir $(RELEASE_DIR) --write docs/performance.md

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR)
