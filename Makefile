# Entry points: `make test` and `make demo`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: deps configure build test test-kill demo install clean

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

# The launcher's whole job against a private nginx (scripts/demo). Not part of `test`.
demo:
	@BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/demo

# The launcher, its tools and a menu entry below PREFIX (cmake/install.cmake).
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR)
