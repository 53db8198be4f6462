# Tidewell: the everyday commands. Each one installs what is missing first.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)

.PHONY: all deps configure build test test-dev run demo format clean

all: build

deps:
	@scripts/install-deps build

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-dev:
	@$(MAKE) --no-print-directory test PRESET=dev

run: build
	@$(BUILD)/app/tidewell

demo: build
	@scripts/demo $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build demo
