# Entry points: `make run` installs what is missing, builds and runs the sample session;
# `make test` installs, builds and runs every test tier; `make package` makes the Debian packages.
# A fresh clone reuses the compiler cache of earlier builds of the same sources.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build run test bench package windows clean tidy

all: build

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	@# The sample fails two commands on purpose (exit status 1: failed in the library); 2 would
	@# mean tzcmd itself failed. tzcmd(1) lists the statuses.
	build/release/tools/tzcmd/tzcmd -v -f examples/session.tz || test $$? -eq 1
	@# The objects session fails two commands on purpose as well.
	build/release/tools/tzcmd/tzcmd -v -f examples/objects.tz || test $$? -eq 1
	@# The tables session fails four commands on purpose.
	build/release/tools/tzcmd/tzcmd -v -f examples/tables.tz || test $$? -eq 1
	@# A session against the stand-in server on loopback (started and stopped by the script); its
	@# two failures are the server's, so the script expects status 3.
	scripts/run-server-sample.sh build/release

test: deps
	scripts/run-tests.sh

# The Windows cross build (x64 and x86 with mingw-w64) and its tests under wine64.
windows: deps
	scripts/run-windows-tests.sh

bench: build
	scripts/run-benchmarks.sh

# The Debian packages of the release build: build/release/<package>_<version>_<arch>.deb.
package: build
	cd build/release && cpack -G DEB

# clang-tidy's checks of .clang-tidy over the library (with the debug build's compile commands).
tidy:
	scripts/tidy.sh

clean:
	rm -rf build
