# strikk: the two everyday commands are `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run loop test clean bench record video video-calm install package golden web serve windows bench-desktop

all: build

# Debian packages that are missing (needs root or sudo)
deps:
	@scripts/deps.sh

# everything `make run` and `make test` take from the network (Debian's
# packages, Node's packages, Debian's source packages, the arm64 system
# root's packages): afterwards both need none
.PHONY: fetch
fetch:
	@scripts/fetch.sh $(BUILD)

# the program, the media tool, data.wee and patches.dat; built again from
# clean when the installed headers, libraries or compiler are not the ones
# the tree was built against (dpkg gives their files old times, so make
# alone misses an upgrade)
build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@if ! scripts/system-packages.sh $(BUILD)/system-packages.txt /usr/include "$$(c++ -print-file-name=)" \
	  >$(BUILD)/system-packages.diff; then \
	  [ ! -s $(BUILD)/system-packages.diff ] || \
	    echo "installed headers or libraries changed ($(BUILD)/system-packages.diff): building from clean"; \
	  cmake --build $(BUILD) --target clean; \
	fi
	@cmake --build $(BUILD) -j $(JOBS)

# plays the show once on this machine's display (stand-ins for a missing sound
# card); with no display it records the show into show.mp4 instead
run: build
	@if [ -n "$$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then \
	  cd $(BUILD) && ../scripts/headless.sh ./strikk; \
	else \
	  echo "no display: recording the show into show.mp4"; scripts/record.sh $(BUILD) show.mp4; \
	fi

# plays the show once on private stand-ins and records it into show.mp4
record: build
	@scripts/record.sh $(BUILD) show.mp4

# renders one cycle on a virtual clock into show.mkv: lossless, 60 fps, with sound
video: build
	@cd $(BUILD) && ./strikk-render $(CURDIR)/show.mkv
	@echo "the video is $(CURDIR)/show.mkv"

# the same cycle in the calm presentation (the flashing shake held back) into show-calm.mkv
video-calm: build
	@cd $(BUILD) && ./strikk-render --calm $(CURDIR)/show-calm.mkv
	@echo "the video is $(CURDIR)/show-calm.mkv"

# renders one cycle and judges its flashing as a 60 Hz display shows it, per
# second; an error when it fails (RENDER_FLAGS go to strikk-render)
RENDER_FLAGS ?=
.PHONY: flashcheck bench-flashcheck bench-calm
flashcheck: build
	@cd $(BUILD) && ./strikk-render $(RENDER_FLAGS) flashcheck.mkv
	@$(BUILD)/flashcheck $(BUILD)/flashcheck.mkv

# the calm filter's cost per refresh over one cycle, as the desktop pays it
bench-calm: build
	@cd $(BUILD) && ./strikk_calm_bench

# flashcheck's time on one cycle beside the render's, RENDERS runs of each
bench-flashcheck: build
	@bench/flashcheck.sh $(BUILD) $(RENDERS)

# rewrites tests/render/golden.txt, the fingerprints of every frame and sound
# chunk of two cycles, after a change to the show that is meant
golden: build
	@tests/render/golden.sh update $(BUILD) tests/render/golden.txt $(BUILD)/tests/render/golden

# plays the show forever (one argument); stop it with Ctrl-C
loop: build
	@cd $(BUILD) && ../scripts/headless.sh ./strikk loop

# installs the command, its data, menu entry, icons and manual page in Debian's
# layout for games: under PREFIX if given (else the configured prefix,
# /usr/local by default) and below DESTDIR if given
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# the Debian package build/strikk_<version>_<arch>.deb (install it with
# `sudo apt install ./build/strikk_*.deb`), the same bytes from the same
# commit; umask 022 because CPack gives the archive's own members the modes of
# the files it writes
package: build
	@cd $(BUILD) && umask 022 && cpack

# the show in a web browser: the static site in $(BUILD)/web (installs
# emscripten, Node's packages and Chromium when missing, fetches Allegro's source)
web: build
	@JOBS=$(JOBS) scripts/web.sh $(BUILD)

# serves $(BUILD)/web on localhost and prints the address (PORT, default 8017)
PORT ?= 8017
serve: web
	@node scripts/serve.js $(BUILD)/web $(PORT)

# the Windows release: build/windows/strikk-VERSION-win64.zip, cross-built
# with mingw-w64 (installs it, and Wine for the tests, when missing)
windows: build
	@JOBS=$(JOBS) scripts/windows.sh $(BUILD)

# the arm64 build (Raspberry Pi and other boards): build/arm64/strikk_VERSION_arm64.deb,
# cross-built with Debian's aarch64 compiler against an arm64 system root of
# Debian's packages it makes in build/arm64/sysroot (dpkg's architectures stay as they are)
.PHONY: arm64
arm64: build
	@JOBS=$(JOBS) scripts/arm64.sh $(BUILD)

# the SDL back end beside Allegro's X11 drivers: plays on Xvfb and sway, presents at 1080p and 4K
bench-desktop: build
	@bench/desktop.sh $(BUILD)

# the desktop program's memory per cycle of `strikk loop`, LOOP_CYCLES of them, on
# Xvfb or sway (LOOP_SCREEN=x11|wayland) and PulseAudio or ALSA (LOOP_SOUND=pulse|alsa)
LOOP_CYCLES ?= 6
.PHONY: bench-loop-memory
bench-loop-memory: build
	@bench/loop-memory.sh $(BUILD) $(LOOP_CYCLES)

# every test, on a private Xvfb and ALSA file sink (the tests that listen start
# PulseAudio stand-ins of their own; the web, Windows and arm64 builds too);
# CTEST_ARGS adds ctest options, TEST_NEEDS names what is built first
TEST_NEEDS ?= build web windows arm64
test: $(TEST_NEEDS)
	@scripts/headless.sh --force --out $(BUILD)/headless-test ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# the show screen booted as a board boots it, in QEMU: a Debian 13 disk image
# with the package and `strikk-kiosk enable` (kept in $(BUILD)/boot, made again
# when the package or its recipe changes), then the title, the sound, the
# second cycle, a kill, a hang and a reboot, each with its time from power-on;
# screenshots, the sound card's WAV and the serial log in $(BUILD)/boot/ARCH.
# BOOT_ARCH=arm64 boots `make arm64`'s package on QEMU's 64-bit ARM board
# (test-boot-arm64 for short); BOOT_SMP sets the guest's CPUs (2)
BOOT_ARCH ?= amd64
BOOT_DEB = $(if $(filter arm64,$(BOOT_ARCH)),$(BUILD)/arm64/strikk_*_arm64.deb,$(BUILD)/strikk_*_amd64.deb)
.PHONY: test-boot test-boot-arm64
test-boot: $(if $(filter arm64,$(BOOT_ARCH)),arm64,package)
	@scripts/deps.sh boot $(BOOT_ARCH)
	@BOOT_SMP=$(BOOT_SMP) tests/boot/boot.sh $(BUILD) "$$(ls $(BOOT_DEB) | tail -1)" $(BUILD)/boot $(BOOT_ARCH)
test-boot-arm64:
	@$(MAKE) --no-print-directory test-boot BOOT_ARCH=arm64

# the README's two commands (RELEASE_TARGETS) on a fresh root of Debian RELEASE
# made from Debian's archive: this commit cloned into it, `make fetch` with the
# network, then the commands with none; KEEP_ROOT=1 keeps the root (under
# ROOTS) for the next run, CTEST_ARGS narrows the tests
RELEASE ?= trixie
RELEASE_TARGETS ?= run test
ROOTS ?= /var/tmp/strikk-roots
KEEP_ROOT ?= 0
.PHONY: test-release
test-release:
	@STRIKK_ROOTS=$(ROOTS) STRIKK_KEEP_ROOT=$(KEEP_ROOT) CTEST_ARGS="$(CTEST_ARGS)" \
	  scripts/release-root.sh $(RELEASE) $(RELEASE_TARGETS)

clean:
	rm -rf $(BUILD)

# datafile robustness: mutants of data.wee, each through the real load path in
# a child process with a time limit; prints the counts
MUTATE_SOURCE ?= $(BUILD)/data.wee
MUTATE_COUNT  ?= 1200
.PHONY: mutate fuzz test-asan test-tsan
mutate: build
	@$(BUILD)/tests/datfile/mutate_datfile --datload $(BUILD)/tests/datfile/datload \
	  --work $(BUILD)/mutate --count $(MUTATE_COUNT) $(MUTATE_SOURCE)

# libFuzzer (clang) on the check and the loader, FUZZ_SECONDS long
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRIKK_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DSTRIKK_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_datfile make_seeds -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/fuzz/seeds $(FUZZ_BUILD)/fuzz/corpus $(FUZZ_BUILD)/fuzz/artifacts
	@$(FUZZ_BUILD)/tools/fuzz/make_seeds $(FUZZ_BUILD)/fuzz/seeds
	@UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(FUZZ_BUILD)/tools/fuzz/fuzz_datfile \
	  -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -dict=tools/fuzz/datfile.dict \
	  -artifact_prefix=$(FUZZ_BUILD)/fuzz/artifacts/ $(FUZZ_BUILD)/fuzz/corpus $(FUZZ_BUILD)/fuzz/seeds

# every test under AddressSanitizer and UndefinedBehaviorSanitizer; leak checks
# off: the program holds its datafile and buffer until exit by design, and
# Allegro and ALSA keep allocations of their own until then
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRIKK_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
	  scripts/headless.sh --force --out build-asan/headless-test ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# every test under ThreadSanitizer (the clock thread against the shake's reads
# of timer); the recorded end-to-end runs, and the renderer's encoding tests
# (one thread and ffmpeg, many renders), are left out: they outlast their time
# limit when built with TSan
test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRIKK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  scripts/headless.sh --force --out build-tsan/headless-test ctest --test-dir build-tsan --output-on-failure \
	  -j $(JOBS) -E '^e2e\.|^render\.(video|pin_catches)$$'

# plays the show under Xvfb at each depth in DEPTHS with the benchmark build and
# prints the figures; CYCLES repeat-mode cycles (10 take 7.5 minutes) for memory growth
DEPTHS ?= 24 16
CYCLES ?= 2
bench: build
	@bench/run.sh $(BUILD) "$(DEPTHS)" $(CYCLES)
	@bench/render.sh $(BUILD) $(RENDERS) $(SOAK)

# strikk-render's time, its parts and its memory, over RENDERS renders, beside
# the renderer before it encoded only changed pictures; then SOAK cycles on the
# virtual clock for memory
RENDERS ?= 3
bench-render: build
	@bench/render.sh $(BUILD) $(RENDERS) $(SOAK)

# the web build in Chromium, Firefox and WebKit beside a native live play (WEB_RUNS cycles each)
WEB_RUNS ?= 2
bench-web: web
	@bench/web.sh $(BUILD) $(WEB_RUNS)

# the calm presentation's cost in the page: a normal and a calm cycle in each engine (WEB_RUNS each)
.PHONY: bench-web-calm
bench-web-calm: web
	@tests/web/stage.sh $(BUILD)/bench-out/web-calm node bench/web-calm.js $(BUILD)/web $(WEB_RUNS) chromium firefox webkit

# where Chromium's and WebKit's threads spend the shake, the machine as it is
# and beside two busy processes, the engines taking turns (WEB_RUNS each)
.PHONY: bench-web-profile
bench-web-profile: web
	@tests/web/stage.sh $(BUILD)/bench-out/web-profile node bench/web-profile.js $(BUILD)/web $(WEB_RUNS) quiet,busy chromium webkit

# the Windows build under Wine beside the Linux one: RENDERS renders and
# WINDOWS_PLAYS live plays of each, and the sizes
WINDOWS_PLAYS ?= 2
.PHONY: bench-windows
bench-windows: windows
	@bench/windows.sh $(BUILD) $(RENDERS) $(WINDOWS_PLAYS)

# the README's animated preview, from a render
preview: build
	@scripts/preview.sh $(BUILD) docs/preview.gif

# every picture the README and docs/ show, made from the program: the show's
# sheet and preview from a render, the media sheet, the page in Chromium; run
# it whenever what they show changes, and commit the pictures with the change
.PHONY: pictures
pictures: web
	@scripts/pictures.sh $(BUILD) docs
