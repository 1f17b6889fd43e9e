# Two commands for a new user: `make demo` and `make test`. Both install what they need:
# Debian packages (through apt-get, as root or with sudo) and Python packages into .venv.
SHELL := /bin/bash
PYTHON ?= python3
VENV := .venv
VPY := $(VENV)/bin/python
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

DEB_PACKAGES := build-essential pkg-config python3-dev python3-venv libsodium-dev libssl-dev \
                libargon2-dev libtomlplusplus-dev librust-blake3-dev libgtest-dev libicu-dev openssl \
                tar libarchive-tools shellcheck dash
PY_PACKAGES := scikit-build-core "cmake>=3.26" ninja pytest hypothesis cryptography pynacl blake3 \
               rfc8785 argon2-cffi asn1crypto tomli

.PHONY: all deps demo test build native native-bench pytest bench fuzz sanitize clean self-contained

all: build

# The fuzzers need a clang whose C++ library has std::expected (Debian 12's default clang 14
# has not); clang 19 is packaged for Debian 12 and 13 alike.
FUZZ_DEB_PACKAGES := clang-19 libclang-rt-19-dev

# Installs the Debian packages among $(1) that are missing.
define install_debs
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

# Re-checked when the Makefile (and so the package list) changes; only missing packages
# are installed.
$(BUILD)/.deb-stamp: Makefile
	$(call install_debs,$(DEB_PACKAGES))
	@mkdir -p $(BUILD) && touch $@

$(VENV)/.stamp: Makefile | $(BUILD)/.deb-stamp
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q $(PY_PACKAGES)
	@touch $@

deps: $(VENV)/.stamp

# The wheel's build folder is kept (build/wheel), so rebuilds are incremental.
build: deps
	$(VPY) -m pip install -q --no-build-isolation --no-deps .

# The native unit tests share the sources; a separate CMake tree builds them.
NATIVE_CONFIGURE = $(VPY) -m cmake -S . -B $(BUILD)/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOZRA_BUILD_TESTS=ON \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja)
native: deps
	$(NATIVE_CONFIGURE) > /dev/null
	$(VPY) -m cmake --build $(BUILD)/native -j $(JOBS)

# The native benchmark programs (bench/native), in the same tree.
native-bench: deps
	$(NATIVE_CONFIGURE) -DOZRA_BUILD_BENCH=ON > /dev/null
	$(VPY) -m cmake --build $(BUILD)/native -j $(JOBS)

pytest: build
	$(VPY) -m pytest -q -p no:cacheprovider tests

# A fresh clone must pass on its own: nothing the project builds or tests may reach for a
# folder outside it.
self-contained:
	@if grep -rnE '\.\./shared|["]shared["]' tests src bench cmake data CMakeLists.txt Makefile pyproject.toml; then \
	  echo "the files above refer to a folder outside the project"; exit 1; fi

test: self-contained build native
	cd $(BUILD)/native && PYTHONPATH=$(abspath python) ./ozra_native_tests --gtest_brief=1
	$(VPY) -m pytest -q -p no:cacheprovider tests

demo: build
	$(VPY) examples/demo.py

# Every benchmark runs, so that one run reports every goal; a missed goal fails the target
# at the end.
bench: build native-bench
	$(VPY) -m pip install -q pytest-benchmark
	@status=0; \
	$(BUILD)/native/ozra_session_files_bench || status=1; \
	$(BUILD)/native/ozra_process_bench || status=1; \
	$(VPY) -m pytest -q -p no:cacheprovider -o python_files='test_*.py bench_*.py' bench || status=1; \
	exit $$status

fuzz: deps
	$(call install_debs,$(FUZZ_DEB_PACKAGES))
	CC=clang-19 CXX=clang++-19 $(VPY) -m cmake -S . -B $(BUILD)/fuzz -G Ninja -DOZRA_BUILD_FUZZ=ON \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) > /dev/null
	$(VPY) -m cmake --build $(BUILD)/fuzz -j $(JOBS)
	@for h in json_reader json_canonical tsa_token toml process_input policy_toml approval_token delegation; do \
	  mkdir -p $(BUILD)/fuzz/corpus-$$h && \
	  $(BUILD)/fuzz/$${h}_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -max_len=65536 -timeout=20 \
	    $(BUILD)/fuzz/corpus-$$h tests/fuzz/corpus/$$h || exit 1; \
	done

# The native and Python suites under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build tree of their own. The Python suite runs the module of that tree (its fault points
# are compiled in but only native tests arm them), with the sanitizer runtimes loaded first
# as the compiler names them. Leaks are checked in the native tests, with those of the
# interpreter they embed suppressed (tests/sanitize/lsan.supp); under Python every call
# comes from the interpreter, whose memory at exit cannot be told from ours, so leak
# checking is off there. An allocation that fails returns NULL, as it does without the
# sanitizer (a test makes one fail on purpose). Every other finding stops the run.
SANITIZE := $(BUILD)/sanitize
SANITIZE_ASAN := abort_on_error=1:allocator_may_return_null=1
SANITIZE_ENV = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(abspath tests/sanitize/lsan.supp):print_suppressions=0
sanitize: deps
	$(VPY) -m cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOZRA_SANITIZE=ON -DOZRA_BUILD_TESTS=ON \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) > /dev/null
	$(VPY) -m cmake --build $(SANITIZE) -j $(JOBS)
	rm -rf $(SANITIZE)/stage && mkdir -p $(SANITIZE)/stage && cp -r python/ozra $(SANITIZE)/stage/ && \
	  cp $(SANITIZE)/_core*.so $(SANITIZE)/stage/ozra/
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:$(SANITIZE_ASAN) $(SANITIZE_ENV) PYTHONPATH=$(abspath python) \
	  ./ozra_native_tests --gtest_brief=1
	runtimes="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)"; \
	  LD_PRELOAD="$$runtimes" ASAN_OPTIONS=detect_leaks=0:$(SANITIZE_ASAN) $(SANITIZE_ENV) \
	  PYTHONPATH=$(abspath $(SANITIZE)/stage) \
	  $(VPY) -m pytest -q -p no:cacheprovider tests

clean:
	rm -rf $(BUILD) $(VENV)
