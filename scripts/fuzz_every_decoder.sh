#!/bin/bash
# Fuzzes every decoder for SECONDS each (300 by default), four at a time, each from its own seeds: inputs made of
# the stream cases in tests/data, the hand-made inputs in fuzz/seeds/ and the kept findings in fuzz/regressions/.
# Runs go on past a finding (fork mode); findings land in build/fuzzrun/findings/<decoder>/. Then each decoder's
# corpus is replayed through a coverage build of the fuzz target, and llvm-cov reports on the decoder's folder.
#
#   scripts/fuzz_every_decoder.sh [SECONDS] [DECODER...]
#
# Run from the repository root, after `cmake --preset fuzz && cmake --build --preset fuzz`.
set -euo pipefail

seconds=${1:-300}
shift || true
decoders=("$@")
[[ ${#decoders[@]} -gt 0 ]] || decoders=(aac ac3 alac amrnb amrwb ape bsac celp cook dra evrc flac g711 g723 g726 g729
  hvxc ima lpcm mpa msadpcm nellymoser rall swfadpcm vorbis wma)
run=$PWD/build/fuzzrun
fuzzer=$PWD/build/fuzz/fuzz/zkaudec_fuzz

# The folder whose lines count as a decoder's own.
folder() {
  case $1 in
    aac) echo decoders/aac --ignore-filename-regex=decoders/aac/bsac ;;
    bsac) echo decoders/aac/bsac ;;
    ac3 | mpa | vorbis | wma) echo "decoders/$1" ;;
    amrnb) echo decoders/amr/nb ;;
    amrwb) echo decoders/amr/wb ;;
    alac | ape | flac) echo "decoders/lossless/$1" ;;
    rall) echo decoders/lossless/ralf ;;
    celp | hvxc) echo "decoders/mp4speech/$1" ;;
    cook | dra | nellymoser) echo "decoders/transform/$1" ;;
    evrc | g723 | g729) echo "decoders/speech/$1" ;;
    *) echo "decoders/pcm_adpcm/$1" ;;
  esac
}

rm -rf "$run/seeds"
build/fuzz/fuzz/zkaudec_fuzz_seeds "$run/seeds/all" tests/data
for seed in "$run"/seeds/all/* fuzz/seeds/* fuzz/regressions/*; do
  name=$(basename "$seed")
  mkdir -p "$run/seeds/${name%%-*}"
  cp "$seed" "$run/seeds/${name%%-*}/"
done

fuzz_one() {
  local d=$1
  mkdir -p "$run/corpus/$d" "$run/seeds/$d" "$run/findings/$d"
  (cd "$run/findings/$d" &&
    ZKAUDEC_FUZZ_DECODER=$d "$fuzzer" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$run/findings/$d/" \
      "$run/corpus/$d" "$run/seeds/$d" >"$run/$d.log" 2>&1 || true)
  echo "$d: $(grep '^#' "$run/$d.log" | tail -n 1)"
}
export -f fuzz_one
export run fuzzer seconds
printf '%s\n' "${decoders[@]}" | xargs -P 4 -I {} bash -c 'fuzz_one {}'

cmake -S . -B build/fuzzcov -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DZKAUDEC_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build build/fuzzcov -j4 --target zkaudec_fuzz
covered=build/fuzzcov/fuzz/zkaudec_fuzz
mkdir -p "$run/coverage"
for d in "${decoders[@]}"; do
  LLVM_PROFILE_FILE="$run/coverage/$d.profraw" ZKAUDEC_FUZZ_DECODER=$d "$covered" -runs=0 "$run/corpus/$d" "$run/seeds/$d" \
    >/dev/null 2>&1 || true
  llvm-profdata merge -sparse "$run/coverage/$d.profraw" -o "$run/coverage/$d.profdata"
  read -r -a scope <<<"$(folder "$d")"
  llvm-cov report "$covered" -instr-profile="$run/coverage/$d.profdata" "${scope[0]}" "${scope[@]:1}" \
    --ignore-filename-regex=/tests/ >"$run/coverage/$d.txt"
  echo "$d: $(tail -n 1 "$run/coverage/$d.txt")"
done
echo "Line by line: llvm-cov show $covered -instr-profile=$run/coverage/DECODER.profdata FOLDER"
