# Keepmere: `make run` to build and start, `make test` for the whole suite.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench fuzz clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/bin/keepmere

test: build
	@bash scripts/run-tests $(BUILD)

bench: build
	@bash scripts/run-benchmarks $(BUILD)

fuzz: deps
	@bash scripts/run-fuzzers

clean:
	@rm -rf $(BUILD) build-fuzz
