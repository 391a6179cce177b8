# Two entry points: `make demo` and `make test`. Both set up a fresh machine first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build build-asan test demo bench fuzz clean package

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDESKRELAY_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)

# The short fuzz pass, the sanitizer run and the first-run and package tests
# (tests/package/run: bootstrap without root, the demo's output, lintian, an
# install on a fresh Debian root, the container image) come first, so the
# last summary printed is the full suite's.
test: build build-asan package
	DESKRELAY_WITH_FUZZ=1 bash scripts/bootstrap && bash fuzz/run --short
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -LE node
	bash tests/package/run build-package
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 600

# The Debian packages in build-package/debs: a Release build with Debian's
# hardening flags and debug information, which CPack splits off into -dbgsym
# packages; packaging/finish-debs mends what CPack does not do Debian's way.
PKG_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: bootstrap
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

bench: bootstrap
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDESKRELAY_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-bench -j $(JOBS)
	@bash bench/run

fuzz:
	@DESKRELAY_WITH_FUZZ=1 bash scripts/bootstrap
	@bash fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz build-package
