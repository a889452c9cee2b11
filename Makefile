# Developer entry points. Every build kind has its own folder under build/.
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
SUITE ?= examples/suite
FUZZ_SECONDS ?= 60

RELEASE := build/release
ASAN    := build/asan
CLANG   := build/clang
FUZZ    := build/fuzz

# One fuzz target a line; fuzz/CMakeLists.txt builds the same list.
FUZZ_TARGETS := $(shell cat fuzz/targets.txt)
FUZZ_FLAGS   ?= -max_len=4096 -timeout=10 -rss_limit_mb=2048

.PHONY: all build run test test-long test-asan test-clang prereqs bench fuzz fuzz-replay install clean \
        format-check tidy docs

all: build

# Stops with one line naming the package to install when a prerequisite is missing.
prereqs:
	@command -v cmake >/dev/null 2>&1 || { echo "velk: cmake is missing: apt-get install -y cmake"; exit 1; }
	@command -v g++ >/dev/null 2>&1 || { echo "velk: g++ is missing: apt-get install -y g++"; exit 1; }
	@test -f /usr/include/gtest/gtest.h || { echo "velk: GoogleTest is missing: apt-get install -y libgtest-dev"; exit 1; }
	@test -f /usr/include/ncursesw/curses.h || { echo "velk: ncurses is missing: apt-get install -y libncurses-dev"; exit 1; }
	@command -v tmux >/dev/null 2>&1 || { echo "velk: tmux (for the tests of velk review) is missing: apt-get install -y tmux"; exit 1; }

$(RELEASE)/CMakeCache.txt: | prereqs
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVELK_WERROR=ON

build: prereqs $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	$(RELEASE)/velk-test $(SUITE)

# The quick tests, the habit of every change (a few seconds after the build);
# the long loops (the full signal runs) are labelled `long` and left to
# test-long. test-asan and test-clang run both.
test: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -LE long

test-long: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -L long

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

# The libFuzzer build: clang, coverage feedback, AddressSanitizer and UBSan.
define fuzz_build
	@command -v clang++ >/dev/null 2>&1 || { echo "velk: clang++ is missing: apt-get install -y clang libclang-rt-14-dev"; exit 1; }
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVELK_FUZZ=ON -DVELK_TESTS=OFF -DVELK_WERROR=ON
	cmake --build $(FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS)
endef

# Runs every fuzz target at once, each on its own core for FUZZ_SECONDS, over
# its seed corpus fuzz/corpus/<target>; new inputs go to fuzz/corpus-work/,
# findings to $(FUZZ)/artifacts/, each target's log to $(FUZZ)/logs/.
fuzz: prereqs
	$(fuzz_build)
	@mkdir -p $(FUZZ)/logs $(FUZZ)/artifacts
	@pids=""; for t in $(FUZZ_TARGETS); do \
	  mkdir -p fuzz/corpus-work/$$t; \
	  $(FUZZ)/fuzz/$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) -dict=fuzz/velk.dict \
	    -artifact_prefix=$(FUZZ)/artifacts/$$t- fuzz/corpus-work/$$t fuzz/corpus/$$t \
	    > $(FUZZ)/logs/$$t.log 2>&1 & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; \
	for t in $(FUZZ_TARGETS); do \
	  echo "$$t: $$(grep -E '^#[0-9]+' $(FUZZ)/logs/$$t.log | tail -n 1)"; \
	done; \
	if [ $$status -ne 0 ]; then echo "velk: a fuzz target found a fault; see $(FUZZ)/logs and $(FUZZ)/artifacts"; fi; \
	exit $$status

# Runs every file of every seed corpus once through every fuzz target, under
# the sanitizers: the corpora double as regression inputs.
fuzz-replay: prereqs
	$(fuzz_build)
	@mkdir -p $(FUZZ)/logs
	@for t in $(FUZZ_TARGETS); do \
	  find fuzz/corpus -type f -print0 | xargs -0 $(FUZZ)/fuzz/$$t $(FUZZ_FLAGS) \
	    > $(FUZZ)/logs/$$t-replay.log 2>&1 \
	    || { tail -n 40 $(FUZZ)/logs/$$t-replay.log; echo "velk: $$t failed on a corpus file"; exit 1; }; \
	  echo "$$t: $$(grep -c '^Executed' $(FUZZ)/logs/$$t-replay.log) corpus files replayed"; \
	done

# Every tracked C++ file as the checked-in .clang-format lays it out; fixes
# nothing (clang-format -i FILE does).
format-check:
	@command -v clang-format >/dev/null 2>&1 || { echo "velk: clang-format is missing: apt-get install -y clang-format"; exit 1; }
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# clang-tidy with the checked-in .clang-tidy over every tracked C++ file of
# the Release build; fails on any finding.
tidy: build
	@command -v clang-tidy >/dev/null 2>&1 || { echo "velk: clang-tidy is missing: apt-get install -y clang-tidy"; exit 1; }
	python3 .ci/tidy $(RELEASE) $(JOBS)

# The embedders' reference: Doxygen over the public headers into
# build/release/docs/html (fails on an undocumented public name). Not part of
# `make test`, so Doxygen is needed only here.
docs: prereqs $(RELEASE)/CMakeCache.txt
	@command -v doxygen >/dev/null 2>&1 || { echo "velk: doxygen is missing: apt-get install -y doxygen"; exit 1; }
	@command -v python3 >/dev/null 2>&1 || { echo "velk: python3 is missing: apt-get install -y python3"; exit 1; }
	cmake $(RELEASE) >/dev/null
	cmake --build $(RELEASE) --target docs

install: build
	cmake --install $(RELEASE) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf build

# Benchmarks: Release build with the bench programs, then bench/run.sh (quick
# sizes; BENCH_FULL=1 make bench for the big ones).
BENCH := build/bench
BENCH_TARGETS := velk-test velk-cli velk-gen velk-floor velk-bench-driver velk-test-counting velk-bench

bench: prereqs
	@test -f /usr/include/benchmark/benchmark.h || { echo "velk: Google Benchmark is missing: apt-get install -y libbenchmark-dev"; exit 1; }
	@command -v luac5.4 >/dev/null 2>&1 || echo "velk: luac5.4 is missing (apt-get install -y lua5.4): bench/run.sh installs it, or skips the comparison with it"
	@command -v creduce >/dev/null 2>&1 || echo "velk: creduce is missing (apt-get install -y creduce): bench/run.sh installs it, or times velk reduce alone"
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DVELK_WERROR=ON -DVELK_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS) --target $(BENCH_TARGETS)
	BENCH_BUILD=$(CURDIR)/$(BENCH) bash bench/run.sh
