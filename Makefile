# Tidewell: the everyday commands. Each one installs what is missing first.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test test-core test-dev test-tsan package run demo screenshot fuzz bench \
  cluster-demo windows test-windows format format-check clean

all: build

deps:
	@scripts/install-deps build

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The suite includes building the Debian package and trying it, which needs the packaging tools.
test: build
	@scripts/install-deps package disks
	@ctest --preset $(PRESET) -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-dev:
	@$(MAKE) --no-print-directory test PRESET=dev

# The core and the dialog core with their tests, built with no toolkit: not one Qt header is seen.
test-core:
	@scripts/install-deps build
	@cmake --preset core >/dev/null
	@cmake --build --preset core -j $(JOBS) --target platform_tests engine_tests batch_tests dialog_tests
	@! grep -il 'qt6\|qtcore\|qtwidgets' build/core/compile_commands.json
	@ctest --preset core -j $(JOBS) -L '^(platform|engine|batch|dialog)_tests$$'

# The engine, batch and dialog tests under ThreadSanitizer.
test-tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

# The Debian package $(BUILD)/tidewell_VERSION_ARCH.deb, its dependencies computed from the binaries.
package: build
	@scripts/install-deps package
	@cmake --build --preset $(PRESET) --target package

# The dialog; on a machine without a display, the demo shows the conversion instead. Each builds
# only the programs it runs.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are empty), so here is the demo instead of the dialog."; \
	  $(MAKE) --no-print-directory demo; \
	else \
	  if [ -z "$$DISPLAY" ]; then scripts/install-deps wayland; fi; \
	  $(MAKE) --no-print-directory configure && \
	  cmake --build --preset $(PRESET) -j $(JOBS) --target tidewell && \
	  $(BUILD)/app/tidewell; \
	fi

demo: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target tidewell-cli tidewell-make-samples
	@scripts/demo $(BUILD)

# docs/screenshot.png and docs/report.png, from the real dialog on a virtual screen.
screenshot: build
	@scripts/screenshot $(BUILD)

# The fuzz targets, each for FUZZ_SECONDS seconds (clang and libFuzzer from Debian).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps build fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz build/fuzz $(FUZZ_SECONDS)

# Conversion speed and memory against the floor of just writing the text, against cp -r on a
# tree of small files, and the dialog (on the screenless platform, and on a virtual X server for
# the small files) against tidewell-cli; text, miniSEED and SDS on a field campaign and a quiet
# day of it: one table, in a few minutes. Builds only what it runs, always in release.
BENCH_BUILD := build/release
# BASELINE=COMMIT also times that commit's tidewell-cli (built in build/baseline) on the 100 MB
# three-channel files, the 10,000 small files and the campaign, pair by pair beside this build's.
# BENCH_FLAGS passes more options to tidewell-bench, such as --only campaign or --small.
BENCH_FLAGS ?=
# Debian's Google Benchmark is built without NDEBUG and says so in a warning that concerns its own
# checks, not the timed loops (see README): the line is left out.
bench:
	@scripts/install-deps build bench screenshot
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tidewell-cli tidewell-bench tidewell-bench-kernels \
	  tidewell-bench-dialog
	@set -e; kernels=$$($(BENCH_BUILD)/bench/tidewell-bench-kernels --benchmark_min_time=0.1 \
	  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1); \
	  printf '%s\n' "$$kernels" | grep -v -E '_(mean|stddev|cv) |Library was built as DEBUG'
	@set -e; set --; if [ -n "$(BASELINE)" ]; then \
	  set -- --baseline "$$(JOBS='$(JOBS)' scripts/build-baseline '$(BASELINE)')" \
	    "$$(git rev-parse --short '$(BASELINE)')"; fi; \
	  scripts/on-xvfb $(BENCH_BUILD)/bench/tidewell-bench --cli $(BENCH_BUILD)/cli/tidewell-cli \
	  --dialog $(BENCH_BUILD)/bench/tidewell-bench-dialog "$$@" $(BENCH_FLAGS)

# An archive converted as a Slurm job array of 4 shares on a private one-node cluster, checked
# against a one-machine run. CLUSTER_FILES sets the archive's size.
CLUSTER_FILES ?= 2000
cluster-demo: build
	@scripts/install-deps slurm
	@scripts/cluster-demo $(BUILD) $(CLUSTER_FILES)

# Windows: the dialog tidewell.exe (native Win32, win32ui/), tidewell-cli.exe,
# tidewell-make-samples.exe and the installer, cross-built with MinGW-w64 (no Qt: no plot), with
# libmseed built for it from the source of Debian's package.
windows:
	@scripts/install-deps windows
	@scripts/build-libmseed-windows build/windows/libmseed
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS) --target tidewell tidewell-cli tidewell-make-samples installer

# The Windows build's tests, under Wine in the build's own prefix, and its installer tried.
test-windows: windows
	@cmake --build --preset windows -j $(JOBS)
	@scripts/test-windows build/windows

# clang-format over every source file, and the check CI makes that nothing would change.
format:
	@scripts/install-deps format
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

format-check:
	@scripts/install-deps format
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

clean:
	@rm -rf build demo
