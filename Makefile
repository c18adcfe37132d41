# Wraps CMake and CTest. `make test` and `make run` set the machine up first.
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 20
GEN     := -G Ninja
COMMON  := -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
ifneq ($(CI),)
# A fresh CI machine has an empty cache and may have little disk: no ccache,
# line tables only, and each build tree goes once its tests have passed.
COMMON  += -DHALVERN_WERROR=ON -DHALVERN_CCACHE=OFF -DHALVERN_DEBUG_INFO=lines
done_with = @df -h . | tail -1; rm -rf $(1)
else
done_with =
endif

.PHONY: all setup build asan tsan fuzz test test-default test-asan test-tsan fuzz-smoke bench run clean

all: build

setup:
	@scripts/setup

build: setup
	cmake -S . -B build/default $(GEN) $(COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/default -j $(JOBS)

asan: setup
	cmake -S . -B build/asan $(GEN) $(COMMON) -DCMAKE_BUILD_TYPE=Debug -DHALVERN_BENCH=OFF \
	  "-DHALVERN_SANITIZE=address;undefined"
	cmake --build build/asan -j $(JOBS)

tsan: setup
	cmake -S . -B build/tsan $(GEN) $(COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVERN_BENCH=OFF \
	  -DHALVERN_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS)

fuzz: setup
	cmake -S . -B build/fuzz $(GEN) $(COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVERN_FUZZ=ON \
	  -DHALVERN_TESTS=OFF -DHALVERN_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build build/fuzz -j $(JOBS)

fuzz-smoke: fuzz
	scripts/fuzz-smoke build/fuzz $(FUZZ_SECONDS)
	$(call done_with,build/fuzz)

test-default: build
	cd build/default && ctest -j $(JOBS) --output-on-failure
	$(call done_with,build/default)

test-asan: asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure
	$(call done_with,build/asan)

# Under ThreadSanitizer, with the system libraries it cannot see into
# suppressed (cmake/tsan.supp says which and why).
test-tsan: tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/cmake/tsan.supp \
	  ctest -j $(JOBS) --output-on-failure
	$(call done_with,build/tsan)

# Every test: fuzz targets briefly, the plain build, then the sanitizer builds
# (AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer).
test: fuzz-smoke test-default test-asan test-tsan

bench: build
	scripts/run-benchmarks build/default

run: build
	@scripts/run-agent build/default

clean:
	rm -rf build
