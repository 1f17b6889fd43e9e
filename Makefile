# Two commands for a new user: `make demo` and `make test`. Both install what they need:
# Debian packages (through apt-get, as root or with sudo) and Python packages into .venv.
SHELL := /bin/bash
PYTHON ?= python3
VENV := .venv
VPY := $(VENV)/bin/python
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

DEB_PACKAGES := build-essential pkg-config python3-dev python3-venv libsodium-dev libssl-dev \
                libargon2-dev libtomlplusplus-dev librust-blake3-dev libgtest-dev libicu-dev
PY_PACKAGES := scikit-build-core "cmake>=3.26" ninja pytest hypothesis cryptography pynacl blake3 \
               rfc8785 argon2-cffi

.PHONY: all deps demo test build native pytest bench fuzz clean

all: build

$(BUILD)/.deb-stamp:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@mkdir -p $(BUILD) && touch $@

$(VENV)/.stamp: $(BUILD)/.deb-stamp
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q $(PY_PACKAGES)
	@touch $@

deps: $(VENV)/.stamp

# The wheel's build folder is kept (build/wheel), so rebuilds are incremental.
build: deps
	$(VPY) -m pip install -q --no-build-isolation --no-deps .

# The native unit tests share the sources; a separate CMake tree builds them.
native: deps
	$(VPY) -m cmake -S . -B $(BUILD)/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOZRA_BUILD_TESTS=ON \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) > /dev/null
	$(VPY) -m cmake --build $(BUILD)/native -j $(JOBS)

pytest: build
	$(VPY) -m pytest -q -p no:cacheprovider tests

test: build native
	cd $(BUILD)/native && PYTHONPATH=$(abspath python) ./ozra_native_tests --gtest_brief=1
	$(VPY) -m pytest -q -p no:cacheprovider tests

demo: build
	$(VPY) examples/demo.py

bench: build
	$(VPY) -m pip install -q pytest-benchmark
	$(VPY) -m pytest -q -p no:cacheprovider bench

fuzz: deps
	CC=clang CXX=clang++ $(VPY) -m cmake -S . -B $(BUILD)/fuzz -G Ninja -DOZRA_BUILD_FUZZ=ON \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) > /dev/null
	$(VPY) -m cmake --build $(BUILD)/fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(VENV)
