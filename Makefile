# make        release build into build/ (build/bin: ravelith, quarel, ravelith-mcp, Ravelith.app)
# make test   dependencies, sanitizer build into build-tests/, every test suite
# make demo   release build, then a session through the real client
# make bench  release build, then the benchmarks
.PHONY: all deps build test demo bench clean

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

clean:
	rm -rf build build-tests
