# Set-up commands: `make demo` (builds and runs the programs only) and `make test` (builds and runs
# every test, plain and under the sanitizers). Everything else is a convenience.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
BENCH_BUILD?= build-bench
DEMO_BUILD ?= build-demo
PROGRAMS   := cinch2 cinchf loosenf unfurl2 unfurlf
MANDIR     ?= $(PREFIX)/share/man/man1
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all build test test-plain test-asan tsan demo bench install fuzz clean deps-demo deps-test demo-run

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The two set-up commands first install what a fresh Debian machine lacks (scripts/deps.sh, shared
# with .ci/run); on an equipped machine that is a few file checks.
deps-demo:
	@bash scripts/deps.sh demo

deps-test:
	@bash scripts/deps.sh test

test: deps-test
	$(MAKE) test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINCH_SANITIZE=ON

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINCH_TSAN=ON

# The archiver's parallel compression and the extractor's parallel testing and extraction under
# ThreadSanitizer (not part of `make test`): the programs, the line of jobs, and the tests that
# run them with several workers; a data race fails the run.
tsan: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target cinch2 loosenf archiver_parallel base_workers extractor_parallel
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --output-on-failure \
	    -R 'ArchiverParallel|WorkLine|ParallelSameAsSerial|ParallelExtract'

# The demo builds the programs alone (no tests, no GoogleTest) in a build of its own, then runs them.
$(DEMO_BUILD)/build.ninja:
	cmake -S . -B $(DEMO_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCINCH_TESTS=OFF

demo: deps-demo
	$(MAKE) demo-run

demo-run: $(DEMO_BUILD)/build.ninja
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target $(PROGRAMS)
	@echo "programs built in $(DEMO_BUILD)/bin: $(PROGRAMS)"
	@sh scripts/demo.sh $(DEMO_BUILD)/bin

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCINCH_BENCH=ON -DCINCH_TESTS=OFF

bench: $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@sh bench/run.sh $(BENCH_BUILD)

$(FUZZ_BUILD)/build.ninja:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINCH_FUZZ=ON

# Builds every fuzz target; run one with fuzz/run.sh TARGET SECONDS.
fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# The programs and their manual pages; cinchf and unfurlf are the same programs as cinch2 and
# unfurl2 and get the same pages.
install: build
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(MANDIR)
	for p in $(PROGRAMS); do install -m 755 $(BUILD)/bin/$$p $(DESTDIR)$(PREFIX)/bin/ || exit 1; done
	install -m 644 docs/cinch2.1 docs/loosenf.1 docs/unfurl2.1 $(DESTDIR)$(MANDIR)/
	install -m 644 docs/cinch2.1 $(DESTDIR)$(MANDIR)/cinchf.1
	install -m 644 docs/unfurl2.1 $(DESTDIR)$(MANDIR)/unfurlf.1

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(TSAN_BUILD) $(DEMO_BUILD)
