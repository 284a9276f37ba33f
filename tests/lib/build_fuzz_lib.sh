#!/bin/bash
# Compiles the library's sources with clang for the fuzz targets into one
# archive: build_fuzz_lib.sh <clang++> <object dir> <archive> "<flags>" <sources...>
set -euo pipefail
compiler=$1 objects=$2 archive=$3 flags=$4
shift 4
mkdir -p "$objects"
rm -f "$archive" "$objects"/*.o
pids=()
for source in "$@"; do
    object="$objects/$(echo "$source" | sed 's|/|_|g').o"
    # shellcheck disable=SC2086
    "$compiler" $flags -c "$source" -o "$object" &
    pids+=($!)
    if [ ${#pids[@]} -ge 4 ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
ar rcs "$archive" "$objects"/*.o
