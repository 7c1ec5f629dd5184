# make        release build into build/ (build/bin: ravelith, quarel, ravelith-mcp, Ravelith.app)
# make test   dependencies, sanitizer build into build-tests/, every test suite
# make demo   release build, then a session through the real client
# make bench  release build, then the benchmarks
# make fuzz   clang libFuzzer build into build-fuzz/, each target for FUZZ_SECONDS (60)
.PHONY: all deps build test demo bench fuzz clean

JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAREL_TESTS=OFF >/dev/null
	@cmake --build build -j $(JOBS)

test: deps
	@cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAREL_SANITIZE=ON -DQUAREL_BENCH=OFF >/dev/null
	@cmake --build build-tests -j $(JOBS)
	@ctest --test-dir build-tests --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo

bench: build
	@scripts/bench

FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps --fuzz
	@CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAREL_FUZZ=ON \
		-DQUAREL_TESTS=OFF -DQUAREL_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-tests build-fuzz
