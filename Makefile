# Everyday entry points. Each one first installs whatever Debian packages are
# missing (`make run` only those the programs need), then configures and
# builds into build/.
BUILD_DIR ?= build
# The sanitizer builds that `make test` runs as well, and the fuzzing build.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-asan test-tsan bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DMURVANE_BUILD_TESTS=ON >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what running needs: the runtime packages, the two programs and the
# demonstration it falls back to without a display, built quietly; the tests,
# fuzz helpers and benchmark wait for `make test`.
run:
	@bash scripts/run.sh $(BUILD_DIR)

# Every test of the build, then the sanitizer stages: AddressSanitizer's,
# then ThreadSanitizer's.
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

# The engine, the command-line program and their tests again, built with
# AddressSanitizer and UndefinedBehaviorSanitizer; the desktop program and the
# benchmark are left out.
test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURVANE_SANITIZE=ON \
		-DMURVANE_BUILD_APP=OFF -DMURVANE_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The engine, the command-line program and their tests once more, built with
# ThreadSanitizer, for the work the engine runs beside the main thread (the
# record, the load's indexer, the written file's check, the partner counts).
# Left out: the bad-input runs (under time and memory limits), the install
# test, and the tests labelled `slow`, long runs on one thread that a race
# detector learns nothing from (each label's reason is beside it in the
# tests' CMake files). The last stage of `make test`; runs on its own too.
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURVANE_SANITIZE_THREAD=ON \
		-DMURVANE_BUILD_APP=OFF -DMURVANE_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE 'badinput|install|slow'

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

# Runs every fuzz target for FUZZ_SECONDS each (clang, libFuzzer) and reports
# executions and findings per target.
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash fuzz/campaign.sh $(FUZZ_DIR)

clean:
	@rm -rf $(BUILD_DIR)
