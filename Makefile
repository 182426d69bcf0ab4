# make run    build optimised and start the server in run/
# make chat   build optimised and copy the chat edition to run/chat/tavrin_chat
# make client3d  build optimised and copy the full client to run/client/tavrin
# make test   build with sanitizers and run every test
# make bench  build optimised and run the benchmarks
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros

RELEASE := build/release
TEST := build/test
BENCH := build/bench

.PHONY: run chat client3d test bench release clean

release:
	./tools/install-deps.sh run
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target tavrin

run: release
	mkdir -p run
	cp -f $(RELEASE)/tavrin run/tavrin_server
	cp -f $(RELEASE)/tavrin.dbg run/tavrin_server.dbg
	[ -f run/tavrin_server.ini ] || printf '[listen]\nport = 13000\n\n[settings]\ntrace = yes\n' > run/tavrin_server.ini
	cd run && ./tavrin_server

chat: release
	mkdir -p run/chat
	cp -f $(RELEASE)/tavrin run/chat/tavrin_chat

client3d: release
	mkdir -p run/client
	cp -f $(RELEASE)/tavrin run/client/tavrin
	cp -f $(RELEASE)/tavrin.dbg run/client/tavrin.dbg

test:
	./tools/install-deps.sh test
	cmake -S . -B $(TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_WERROR=ON
	cmake --build $(TEST) -j $(JOBS)
	cd $(TEST) && ctest --output-on-failure -j $(JOBS)

bench:
	./tools/install-deps.sh test
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	for b in $(BENCH)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf build
