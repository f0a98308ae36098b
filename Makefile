# make demo   the system's main job under Wine
# make test   install what is missing, build both targets, run every test
# make bench  the benchmarks (every figure against a reference of the same run)
# make soak   the kill soaks, SOAK_ROUNDS rounds each (default 40)
# make build  build both targets only
# make fuzz   the native fuzz targets, FUZZ_SECONDS each (default 60)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build test demo bench soak fuzz clean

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

soak: build
	@tools/run-soak.sh $(if $(SOAK_ROUNDS),--rounds $(SOAK_ROUNDS)) $(BUILD)

fuzz: setup
	@tools/run-fuzz.sh --seconds $(or $(FUZZ_SECONDS),60) $(BUILD)/native

clean:
	-@for d in $(BUILD)/x64/wine $(BUILD)/x64/*-envs/*/; do [ -f $$d/env.sh ] && tools/wine-env.sh stop $$d >/dev/null 2>&1; done; true
	rm -rf $(BUILD)
