# Entry points for a fresh Debian or Ubuntu machine: `make run`, `make test` and `make package`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
SANITIZE_APP ?= ON
JOBS ?= $(shell nproc)
# Tests mostly wait on processes, sockets and windows: a small machine still runs four at once.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && echo 4 || echo $$n)
# Extra CMake options for both trees; CI passes -DVELMOR_LEAN_BUILD=ON (tools/ci-stages.sh).
CMAKE_FLAGS ?=

.PHONY: run test deps build bench pictures clean format format-check sanitize-build sanitize-test package

run: build
	./$(BUILD)/bin/Velmor

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The unit and widget tests again under AddressSanitizer and UndefinedBehaviorSanitizer (no
# end-to-end tests, no benchmarks); SANITIZE_APP=OFF leaves the application and its tests out.
sanitize-build: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVELMOR_SANITIZE=ON -DVELMOR_SANITIZE_APP=$(SANITIZE_APP) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

sanitize-test: sanitize-build
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS) --timeout 900

# The Debian package (velmor_<version>_<arch>.deb, here), made by CPack from the built tree; then
# `sudo apt install ./velmor_<version>_amd64.deb`. tools/check-package.sh runs lintian on it.
package: build
	cd $(BUILD) && cpack -G DEB
	cp $(BUILD)/velmor_*.deb .

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	bash tools/run-benchmarks.sh $(BUILD)

# Pictures of the character's moods and forms and of the chat page's states, written to pictures/.
pictures: build
	cmake --build $(BUILD) --target velmor-pictures -j $(JOBS)
	./$(BUILD)/tests/velmor-pictures pictures

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)

# Every C++ file of the tree, third_party/ and build folders left out, NUL-separated.
FORMAT_FILES = git ls-files -z '*.h' '*.hpp' '*.cpp' '*.c' ':!:third_party/**' ':!:build*/**'

# Formats those files with .clang-format.
format:
	$(FORMAT_FILES) | xargs -0 -r clang-format -i

# Fails, naming each place, where a file differs from .clang-format; changes nothing.
format-check:
	$(FORMAT_FILES) | xargs -0 -r clang-format --dry-run -Werror
