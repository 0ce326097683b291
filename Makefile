# The commands of the README:
#   make run          installs every dependency, builds the program and starts it
#   make test         installs every dependency, builds with sanitizers and runs every test
#   make test-server  builds and starts the local test server and prints its invite links
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
export UBSAN_OPTIONS ?= print_stacktrace=1
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0

.PHONY: all setup frontend run test-server test test-cpp test-frontend fuzz bench clean

all: run

setup:
	scripts/setup

# The page is built first: the program embeds it.
frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

run: setup frontend
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
	ninja -C build/release -j$(JOBS)
	build/release/src/shell/velmora $(ARGS)

# A local peer to try the program with, not a server for real use: it keeps everything in memory
# and forgets it when it stops. ARGS go to it (ARGS="--port 7443" keeps the address across
# restarts; ARGS=--help lists the options).
TEST_SERVER_ARGS ?= --invites 3 --room Проба
test-server: setup
	cmake -S . -B build/test-server $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=OFF
	ninja -C build/test-server -j$(JOBS) velmora-test-server
	build/test-server/tests/server/velmora-test-server --text $(TEST_SERVER_ARGS) $(ARGS)

test: setup test-frontend test-cpp

test-frontend: setup
	@if [ -f frontend/package.json ]; then \
	  cd frontend && npm run --silent typecheck && npm test --silent && npm run --silent build && npm run --silent test:browser; \
	fi

test-cpp: setup frontend
	cmake -S . -B build/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_TEST_AUTOMATION=ON
	ninja -C build/asan -j$(JOBS)
	ctest --test-dir build/asan --output-on-failure -j$(JOBS)
	@if [ -f scripts/test-tsan ]; then scripts/test-tsan; fi

# Longer fuzzing with clang 16 and libFuzzer (not part of make test): SECONDS per target.
fuzz: setup
	scripts/fuzz

bench: setup
	cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	ninja -C build/bench -j$(JOBS)
	scripts/bench

clean:
	rm -rf build
