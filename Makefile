# Entry points: `make run` installs what is missing, builds and runs the sample session;
# `make test` installs, builds and runs every test tier.
.PHONY: all deps build run test bench clean

all: build

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	build/release/tools/tzcmd/tzcmd -f examples/session.tz

test: deps
	scripts/run-tests.sh

bench: build
	scripts/run-benchmarks.sh

clean:
	rm -rf build
