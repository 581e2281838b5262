#!/usr/bin/env bash
# Prints the path of a shared runtime that holds AddressSanitizer (with its
# UBSan handlers) and libFuzzer together, building it on first use.
#   usage: fuzz/runtime.sh [CLANG++]
# Why one library: the coverage-instrumented extension calls
# __sanitizer_cov_8bit_counters_init when it is loaded. The stock ASan runtime
# defines a weak no-op of that symbol and, preloaded first, would win the
# lookup, leaving libFuzzer blind to the native code. Linking both archives
# into one object keeps libFuzzer's strong definition. atheris then finds
# libFuzzer already loaded and uses it ("Using preloaded libfuzzer").
set -euo pipefail
cxx="${1:-clang++}"
asan=$("$cxx" -print-file-name=libclang_rt.asan-x86_64.a)
asan_cxx=$("$cxx" -print-file-name=libclang_rt.asan_cxx-x86_64.a)
fuzzer=$("$cxx" -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a)
for archive in "$asan" "$asan_cxx" "$fuzzer"; do
    [ -f "$archive" ] || { echo "runtime.sh: $archive not found (install libclang-rt-dev)" >&2; exit 2; }
done
out_dir="$(cd "$(dirname "$0")/.." && pwd)/build/fuzz-runtime"
out="$out_dir/asan_with_fuzzer-$("$cxx" -dumpversion).so"
if [ ! -f "$out" ]; then
    mkdir -p "$out_dir"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # asan_preinit puts the runtime's init into .preinit_array, which a shared
    # object may not have; LD_PRELOAD initialises it early enough anyway.
    cp "$asan" "$work/asan.a"
    ar d "$work/asan.a" asan_preinit.cpp.o
    "$cxx" -shared -o "$work/runtime.so" \
        -Wl,--whole-archive "$work/asan.a" "$asan_cxx" "$fuzzer" -Wl,--no-whole-archive \
        -lpthread -ldl -lrt -lm
    mv "$work/runtime.so" "$out"
fi
echo "$out"
