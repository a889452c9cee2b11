# Developer entry points. Every build kind has its own folder under build/.
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
SUITE ?= examples/suite
FUZZ_SECONDS ?= 60

RELEASE := build/release
ASAN    := build/asan
CLANG   := build/clang

.PHONY: all build run test test-asan test-clang prereqs bench fuzz fuzz-replay install clean

all: build

# Stops with one line naming the package to install when a prerequisite is missing.
prereqs:
	@command -v cmake >/dev/null 2>&1 || { echo "velk: cmake is missing: apt-get install -y cmake"; exit 1; }
	@command -v g++ >/dev/null 2>&1 || { echo "velk: g++ is missing: apt-get install -y g++"; exit 1; }
	@test -f /usr/include/gtest/gtest.h || { echo "velk: GoogleTest is missing: apt-get install -y libgtest-dev"; exit 1; }

$(RELEASE)/CMakeCache.txt: | prereqs
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVELK_WERROR=ON

build: prereqs $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	$(RELEASE)/velk-test $(SUITE)

test: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

test-asan: prereqs
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_WERROR=ON -DVELK_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

test-clang: prereqs
	@command -v clang++ >/dev/null 2>&1 || { echo "velk: clang++ is missing: apt-get install -y clang"; exit 1; }
	cmake -S . -B $(CLANG) -DCMAKE_BUILD_TYPE=Release -DVELK_WERROR=ON -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(CLANG) -j $(JOBS)
	ctest --test-dir $(CLANG) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(RELEASE) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf build
