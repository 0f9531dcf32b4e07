# make run   installs what is missing, builds, and runs the service on a local MariaDB.
# make test  installs what is missing, builds, starts the test servers and runs every test,
#            then every fuzz target for FUZZ_SECONDS on its corpus.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz-smoke`.
FUZZ_SECONDS ?= 30
# The sanitizer and fuzz builds use clang, whose -Wthread-safety checks the
# lock annotations. Debian's default clang (14) cannot compile
# std::source_location with libstdc++ 12.
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
JOBS ?= $(shell nproc)

# Builds made here treat warnings as errors; `make run` builds only the service and its client.
CMAKE_FLAGS ?= -G Ninja -DACTION_WERROR=ON $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all bootstrap configure build build-asan run test test-tsan fuzz fuzz-smoke bench clean format-check

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	ninja -C $(BUILD) -j $(JOBS)

# A directory configured with another compiler is configured afresh (a
# compiler change would otherwise drop the options below from the cache).
build-asan: bootstrap
	cmake $(if $(shell grep -sx 'CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\{0,1\}$(FUZZ_CXX)' \
	  $(ASAN_BUILD)/CMakeCache.txt),,--fresh) -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=Debug \
	  -DACTION_SANITIZE=ON -DACTION_BUILD_E2E=OFF -DACTION_BUILD_BENCH=OFF
	ninja -C $(ASAN_BUILD) -j $(JOBS)

run: configure
	ninja -C $(BUILD) -j $(JOBS) action actionctl
	BUILD=$(BUILD) scripts/run-local

test: format-check build build-asan fuzz
	scripts/test-servers sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j 2 && \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j 2'
	fuzz/run-all $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

# Every C++ file of ours is formatted as .clang-format says; one that is not fails
# (clang-format -i <file> mends it).
format-check: bootstrap
	find api bench cmd common deploy fuzz model service tests \( -name '*.cc' -o -name '*.h' \) \
	  -print0 | xargs -0 clang-format --dry-run -Werror

empty :=
space := $(empty) $(empty)
# The tests of the concurrent parts under ThreadSanitizer (not part of `make test`).
TSAN_TESTS ?= logging_test breaker_test shedding_test model_test sqlx_db_test redis_client_test \
  logic_test worker_pool_test
# Tests that run a real gRPC server and client. Debian's gRPC and absl are not
# built with ThreadSanitizer, which then cannot see their locks and queues and
# reports every hand-over between the client's and the server's threads; run
# them with `make test-tsan TSAN_TESTS="$(TSAN_GRPC_TESTS)"` against an
# instrumented gRPC.
TSAN_GRPC_TESTS = envelope_test envelope_links_test guard_links_test
# Of those, the cases that drive the links' chain directly, without a server
# (the time-out's tasks and timer, the shedder's flight, racing answers).
TSAN_CHAIN_CASES = envelope_links_test:-LinksTest.DefaultChainHandsTheCallOffOnce:$\
  LinksTest.FaultOnTheTimeoutTaskIsAnsweredWithItsStack:LinksTest.ThroughTheServer \
  guard_links_test:SheddingLinkTest.*
TSAN_ENV = TSAN_OPTIONS="second_deadlock_stack=1 halt_on_error=1 suppressions=$(CURDIR)/tsan.supp"
test-tsan: bootstrap
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACTION_TSAN=ON \
	  -DACTION_BUILD_E2E=OFF -DACTION_BUILD_BENCH=OFF
	ninja -C $(TSAN_BUILD) -j $(JOBS) $(TSAN_TESTS) $(foreach c,$(TSAN_CHAIN_CASES),$(firstword $(subst :, ,$(c))))
	scripts/test-servers sh -c '$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j 2 \
	  -R "^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$"'
	$(foreach c,$(TSAN_CHAIN_CASES),$(TSAN_ENV) $$(find $(TSAN_BUILD) -name $(firstword $(subst :, ,$(c))) \
	  -type f -perm -u+x | head -n 1) --gtest_filter=$(patsubst $(firstword $(subst :, ,$(c))):%,%,$(c)) &&) true

# libFuzzer targets (clang, ASan, UBSan) in their own build directory, at -O1
# (a fifth less compile time than -O2; the fuzzing smoke runs only seconds).
fuzz: bootstrap
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
	  -DACTION_FUZZ=ON -DACTION_BUILD_E2E=OFF -DACTION_BUILD_BENCH=OFF
	ninja -C $(FUZZ_BUILD) -j $(JOBS) fuzz_targets

# Every fuzz target for FUZZ_SECONDS on its corpus; a finding fails.
fuzz-smoke: fuzz
	fuzz/run-all $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

# The Debian package $(BUILD)/action_<version>_amd64.deb (version: the top entry
# of deploy/debian/changelog) from the service and actionctl of $(BUILD).
.PHONY: deb
deb: configure
	ninja -C $(BUILD) -j $(JOBS) action actionctl
	deploy/debian/build-deb $(BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
