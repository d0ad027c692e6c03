#!/bin/sh
# Builds the reader fuzz targets with clang and libFuzzer, and runs them.
#   run-libfuzzer.sh build <source dir> <fuzz build dir> <clang++>
#   run-libfuzzer.sh run <fuzz build dir> <family> <seconds> <seed dir>...
# A run starts from the seed folders, keeps what it finds in
# <fuzz build dir>/corpus/<family> and writes a crashing input to
# <fuzz build dir>/artifacts/, which is then worth adding to corpus/.
set -eu

case "$1" in
build)
    source_dir=$2
    build_dir=$3
    compiler=$4
    jobs=${MIVRA_FUZZ_JOBS:-4}
    cmake -S "$source_dir" -B "$build_dir" -G Ninja \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
        -DMIVRA_SANITIZE=ON -DMIVRA_FUZZ=ON -DMIVRA_DEV_EDITION=ON \
        -DMIVRA_BUILD_TESTS=ON -DMIVRA_BUILD_BENCH=OFF >"$build_dir.configure.log" 2>&1 \
        || { cat "$build_dir.configure.log"; exit 1; }
    exec cmake --build "$build_dir" -j "$jobs" \
        --target mftp-fuzz-records mftp-fuzz-replies mftp-fuzz-listings
    ;;
run)
    build_dir=$2
    family=$3
    seconds=$4
    shift 4
    corpus="$build_dir/corpus/$family"
    mkdir -p "$corpus" "$build_dir/artifacts"
    exec "$build_dir/tests/mftp/fuzz/mftp-fuzz-$family" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$family-" \
        "$corpus" "$@"
    ;;
*)
    echo "usage: $0 build|run ..." >&2
    exit 2
    ;;
esac
