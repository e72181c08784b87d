# Entry points: `make test` and `make demo`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The launcher updates itself in place: a user's install goes where that user
# can write (~/.local); root's goes system-wide, updated by root only.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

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
	@if [ "$$(id -u)" = 0 ]; then echo "note: installed as root below $(PREFIX): only root can update the launcher there (a user's own install: make install as that user, into ~/.local)"; fi

clean:
	rm -rf $(BUILD_DIR)
