# Entry points named in the README. Each target installs what it needs first.
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Starts Morvanta on the user's display (without one it says so in one line and fails).
run: build
	./build/release/Morvanta.app/Contents/MacOS/Morvanta

test: deps
	./scripts/check-library-boundaries
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target morvanta-bench
	./scripts/run-benchmarks build/bench/bench/morvanta-bench
	cmake --build --preset bench -j $(JOBS) --target morvanta-app morvanta-reference-window morvanta-bench-catalog
	./scripts/run-program-benchmarks build/bench

clean:
	rm -rf build
