# make run   installs what is missing, builds, and runs the service on a local MariaDB.
# make test  installs what is missing, builds, starts the test servers and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all bootstrap build build-asan run test test-unit-asan bench clean

all: build

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	ninja -C $(BUILD) -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DACTION_SANITIZE=ON \
	  -DACTION_BUILD_E2E=OFF -DACTION_BUILD_BENCH=OFF
	ninja -C $(ASAN_BUILD) -j $(JOBS)

run: build
	scripts/run-local

test: build build-asan
	scripts/test-servers sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j 2 && \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j 2'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
