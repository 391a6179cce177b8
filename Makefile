# Two entry points: `make demo` and `make test`. Each sets up a fresh machine
# first with what it needs (scripts/bootstrap's groups): the demo only the
# build's packages, the tests the test and packaging tools too.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build build-asan check test test-fuzz test-asan test-package test-normal demo bench \
  fuzz clean package

all: build

bootstrap:
	@bash scripts/bootstrap build

build: bootstrap
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDESKRELAY_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)

# The edit-test loop: the normal build's unit-test binaries, and the tests
# labelled unit. No sanitizer build, no packages, no Node, no end-to-end.
check: bootstrap
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target unit_tests
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 300 -L unit

# Every suite runs whatever became of the ones before; scripts/run-suites
# then names each failed one and exits non-zero if any failed. The full suite
# comes last, so the run ends with its closing line. Each suite is a target
# of its own too (make test-asan).
test:
	@bash scripts/bootstrap build test package fuzz
	@bash scripts/run-suites \
	  'short fuzz pass=$(MAKE) --no-print-directory test-fuzz' \
	  'sanitizer build and tests=$(MAKE) --no-print-directory test-asan' \
	  'package tests=$(MAKE) --no-print-directory test-package' \
	  'full suite=$(MAKE) --no-print-directory test-normal'

test-fuzz:
	@bash scripts/bootstrap fuzz
	bash fuzz/run --short

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -LE node

# bootstrap without root, the demo's output, lintian, an install on a fresh
# Debian root, the container image: tests/package/run.
test-package: build package
	bash tests/package/run build-package

test-normal: build
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 600

# The Debian packages in build-package/debs: a Release build with Debian's
# hardening flags and debug information, which CPack splits off into -dbgsym
# packages; packaging/finish-debs mends what CPack does not do Debian's way.
PKG_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package:
	@bash scripts/bootstrap build package
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS="$$($(PKG_FLAGS) CPPFLAGS) $$($(PKG_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(PKG_FLAGS) LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$($(PKG_FLAGS) LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$($(PKG_FLAGS) LDFLAGS)" $(CMAKE_FLAGS) >/dev/null
	cmake --build build-package -j $(JOBS) --target deskrelay helpdesk-sim deskrelay_docs
	rm -rf build-package/debs
	cd build-package && cpack -G DEB >/dev/null
	bash packaging/finish-debs build-package/debs
	@ls -l build-package/debs/*.deb

# Quiet, so that every run prints the same bytes (the README shows them): the
# build's log is shown only when the build fails.
demo: bootstrap
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@echo "== building deskrelay and the simulator in build/"
	@cmake --build build -j $(JOBS) --target deskrelay helpdesk-sim >build/demo-build.log 2>&1 || \
	  { cat build/demo-build.log; exit 1; }
	@bash scripts/demo

bench:
	@bash scripts/bootstrap build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDESKRELAY_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-bench -j $(JOBS)
	@bash bench/run

fuzz:
	@bash scripts/bootstrap build fuzz
	@bash fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz build-package
