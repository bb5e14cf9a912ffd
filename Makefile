# make run   — install what is missing, build (Release), put the program's desktop entry
#              in the user's applications folder and its session bus service (which
#              starts it from a clicked notification) in the user's services folder,
#              start the program
# make test  — the same set-up, a build with tests, then every test, and the
#              core's parsers, storage and threads under the address sanitizer
#              (test-asan-all and test-tsan run the complete sanitizer configurations)
# make bench — build and run the benchmarks
JOBS ?= $(shell nproc)
# Tests mostly wait (on loopback servers, the web engine, a PostgreSQL
# cluster, their deadlines): CTest runs twice as many at once as there are
# processors, and counts a test of the web engine as two, one of the whole
# program as three (tests/CMakeLists.txt).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# The program's desktop entry and session bus service carry this name.
APP_ID := org.tallowmere.Tallowmere
CMAKE_GEN := -G Ninja
# The test builds compile their libraries and tests in batches (see
# cmake/TallowmereUnity.cmake); UNITY=OFF suits a build that is changed and
# rebuilt often.
UNITY ?= ON
# Line tables only: stack traces keep their files and lines, and the test
# builds take about a third less time than with full debugging information.
# The address sanitizer's builds are unoptimised (its optimised
# instrumentation draws the compiler's false alarms on the standard library);
# the thread sanitizer's optimises a little, which makes it about twice as fast.
ASAN_DEBUG := -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1"
LIGHT_DEBUG := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
TSAN_DEBUG := -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"

.PHONY: deps build run test test-main test-asan test-asan-all test-tsan bench clean

deps:
	@bash scripts/deps

build/build.ninja:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LIGHT_DEBUG) -DTALLOWMERE_BUILD_BENCH=OFF -DTALLOWMERE_SHARED_LIBS=ON \
	  -DTALLOWMERE_UNITY_BUILD=$(UNITY)

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

run: deps
	cmake -S . -B build-release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_BENCH=OFF
	cmake --build build-release -j $(JOBS)
	@data="$${XDG_DATA_HOME:-$$HOME/.local/share}"; mkdir -p "$$data/applications" "$$data/dbus-1/services" && \
	rm -f "$$data/applications/tallowmere.desktop" && \
	sed 's|^Exec=.*|Exec=$(CURDIR)/build-release/tallowmere %u|' packaging/$(APP_ID).desktop > "$$data/applications/$(APP_ID).desktop" && \
	sed 's|^Exec=.*|Exec=$(CURDIR)/build-release/tallowmere|' packaging/$(APP_ID).service > "$$data/dbus-1/services/$(APP_ID).service"
	build-release/tallowmere

test-main: build
	cd build && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# Address and undefined-behaviour sanitizers within make test's time: the
# core's builds, over every test folder that holds a file named asan-suite
# (the code that parses, compresses, stores and hands work between threads).
# Unoptimised with line tables.
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp
ASAN_SUITES := $(sort $(subst /,_,$(patsubst tests/%/asan-suite,%,$(shell find tests -name asan-suite))))
test-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug $(ASAN_DEBUG) \
	  -DTALLOWMERE_SANITIZER=address -DTALLOWMERE_SHARED_LIBS=ON \
	  -DTALLOWMERE_BUILD_BENCH=OFF -DTALLOWMERE_BUILD_UI=OFF -DTALLOWMERE_UNITY_BUILD=$(UNITY)
	cmake --build build-asan -j $(JOBS) --target $(addprefix test_,$(ASAN_SUITES))
	cd build-asan && $(ASAN_ENV) \
	  ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 -LE 'noasan' -L '^($(subst $() ,|,$(ASAN_SUITES)))$$'

# The same over every test, the window's, the reader's and the whole
# program's included (the wrappers of the tests on a display leave leaks to
# the others: see tests/support/wrappers/run-gui). Past make test's time.
test-asan-all: deps
	cmake -S . -B build-asan-all $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug $(ASAN_DEBUG) -DTALLOWMERE_SANITIZER=address -DTALLOWMERE_SHARED_LIBS=ON \
	  -DTALLOWMERE_BUILD_BENCH=OFF -DTALLOWMERE_BUILD_UI=ON -DTALLOWMERE_UNITY_BUILD=$(UNITY)
	cmake --build build-asan-all -j $(JOBS)
	cd build-asan-all && $(ASAN_ENV) ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 -LE 'noasan'

# Thread sanitizer over the concurrency layers: every test folder that holds a
# file named tsan-suite; past make test's time. Built with clang, so that the code stays portable
# between both compilers; the benchmarks of the core are compiled here, so
# that they keep building.
TSAN_SUITES := $(sort $(subst /,_,$(patsubst tests/%/tsan-suite,%,$(shell find tests -name tsan-suite))))
test-tsan: deps
	CC=clang CXX=clang++ cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug $(TSAN_DEBUG) -DTALLOWMERE_SANITIZER=thread -DTALLOWMERE_SHARED_LIBS=ON \
	  -DTALLOWMERE_BUILD_BENCH=ON -DTALLOWMERE_BUILD_UI=OFF -DTALLOWMERE_UNITY_BUILD=$(UNITY)
	cmake --build build-tsan -j $(JOBS) --target $(addprefix test_,$(TSAN_SUITES)) benchmarks
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/support/tsan.supp" \
	  ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 -L '^($(subst $() ,|,$(TSAN_SUITES)))$$'

test: test-main test-asan

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS)
	@# The refresher is a tool, driven with a feed list of one's own.
	@for b in build-bench/bench/bench_*; do [ "$${b##*/}" = bench_refresher ] && continue; echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build build-release build-asan build-asan-all build-tsan build-bench
