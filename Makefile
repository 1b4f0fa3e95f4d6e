# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-asan demo bench bench-parallel fuzz package \
        package-check package-install-check clean

all: build

deps:
	@scripts/install-deps

# Configured every time (cheap once the cache exists), so a changed
# CMAKE_FLAGS always takes effect.
configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite (core, command line, window) under AddressSanitizer, its
# leak checker and UndefinedBehaviorSanitizer; any report fails the test.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DMARROWLEAF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# A Debian package (.deb) of the window, the terminal front end, their
# manual pages, the desktop entry, the icon, the AppStream metadata and the
# bash completion, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# Debian's checks on the package: lintian (no error, no warning),
# desktop-file-validate, appstreamcli validate (ctest runs them too).
package-check: package
	@scripts/package-check $$(ls -t $(BUILD)/marrowleaf_*.deb | head -n 1)

# Installs the package with apt into a fresh Debian 12 root (debootstrap,
# kept in $(BUILD)/package-install) and runs both programs there. Needs root
# and the network; minutes the first time.
package-install-check: package
	@scripts/package-install-check $(BUILD)

demo: build
	@scripts/demo $(BUILD)

bench: deps
	@bench/run

# Parallel fetching against a loopback site with a fixed latency per page.
bench-parallel: deps
	@bench/parallel

# libFuzzer targets of the core (clang), FUZZ_SECONDS each, two at a time;
# see fuzz/run.
fuzz: deps
	@fuzz/run

# --one-file-system: never through a mount point left inside (the Debian root
# of package-install-check mounts the host's /dev and /proc).
clean:
	rm -rf --one-file-system $(BUILD) $(ASAN_BUILD)
