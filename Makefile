# make demo   the system's main job under Wine
# make test   install what is missing, build both targets, run every test
# make bench  the benchmarks
# make build  build both targets only
# make fuzz   the native fuzz targets, FUZZ_SECONDS each (default 60)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build test demo bench fuzz clean

all: build

setup:
	@tools/setup-machine.sh

build: setup
	@tools/build.sh $(BUILD)

test: build
	@tools/run-tests.sh $(BUILD) $(JOBS)

demo: build
	@tools/run-demo.sh $(BUILD)

bench: build
	@tools/run-bench.sh $(BUILD)

fuzz: setup
	@tools/run-fuzz.sh --seconds $(or $(FUZZ_SECONDS),60) $(BUILD)/native

clean:
	-@tools/wine-env.sh stop $(BUILD)/x64/wine >/dev/null 2>&1
	rm -rf $(BUILD)
