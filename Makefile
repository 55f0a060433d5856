# Two entry points for a fresh Debian or Ubuntu machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build bench clean format

run: build
	./$(BUILD)/bin/Velmor

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

bench: build
	bash tools/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# Formats every C++ file of the tree with .clang-format, leaving third_party/ and build folders.
format:
	git ls-files -z '*.h' '*.hpp' '*.cpp' '*.c' ':!:third_party/**' ':!:build*/**' | xargs -0 -r clang-format -i
