# make run   installs what is missing, builds, and runs the service on a local MariaDB.
# make test  installs what is missing, builds, starts the test servers and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

# Builds made here treat warnings as errors; `make run` builds only the service and its client.
CMAKE_FLAGS ?= -G Ninja -DACTION_WERROR=ON $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all bootstrap configure build build-asan run test bench clean

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	ninja -C $(BUILD) -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DACTION_SANITIZE=ON \
	  -DACTION_BUILD_E2E=OFF -DACTION_BUILD_BENCH=OFF
	ninja -C $(ASAN_BUILD) -j $(JOBS)

run: configure
	ninja -C $(BUILD) -j $(JOBS) action actionctl
	BUILD=$(BUILD) scripts/run-local

test: build build-asan
	scripts/test-servers sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j 2 && \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j 2'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
