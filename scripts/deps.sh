#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for one of the set-up commands, with apt-get (as root,
# or through sudo). Shared by `make demo`, `make test` and .ci/run, so all three ask for one list.
#   scripts/deps.sh demo   the programs alone: compiler, build tools, the decoding libraries
#   scripts/deps.sh test   that, plus GoogleTest, Google Benchmark and the tools the tests run
# An install that fails ends with a non-zero code and names what it could not install.
set -euo pipefail
mode=${1:-test}
case $mode in demo|test) ;; *) echo "usage: $0 demo|test" >&2; exit 2 ;; esac

need=()
# the build: make, CMake, Ninja, the compiler
command -v make    >/dev/null || need+=(make)
command -v cmake   >/dev/null || need+=(cmake)
command -v ninja   >/dev/null || need+=(ninja-build)
command -v g++     >/dev/null || need+=(g++)
# the extractor's decoding libraries (Deflate, BZip2, LZMA, Zstd, XZ); libdeflate is the archiver's
# Deflate encoder
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
# AES encryption (loosenf and cinch2)
[ -f /usr/include/nettle/aes.h ] || need+=(nettle-dev)
if [ "$mode" = test ]; then
  # GoogleTest for the tests, Google Benchmark for bench/
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  # other ZIP tools the tests check interoperability with, and the test data makers
  command -v zip     >/dev/null || need+=(zip)
  command -v unzip   >/dev/null || need+=(unzip)
  command -v 7zz     >/dev/null || need+=(7zip)
  command -v bsdtar  >/dev/null || need+=(libarchive-tools)
  command -v zstd    >/dev/null || need+=(zstd)
  command -v xz      >/dev/null || need+=(xz-utils)
  command -v python3 >/dev/null || need+=(python3)
fi

[ ${#need[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "error: need root or sudo to install: ${need[*]} (or run: apt-get install ${need[*]})" >&2
    exit 1
  }
  sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq || { echo "error: apt-get update failed" >&2; exit 1; }
"${sudo[@]}" apt-get install -y -qq "${need[@]}" || {
  echo "error: could not install: ${need[*]}" >&2
  exit 1
}
