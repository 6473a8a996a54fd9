#!/usr/bin/env bash
# tables.sh TABLES_DIR [--check]: writes every generated table header of the repository from the plain-number
# tables in TABLES_DIR (and the few plain-number files kept beside their headers in the repository). With --check
# it writes them into a copy of the repository instead and fails, naming each file, where a committed header
# differs from what its generator makes (line breaks aside), or where a header says it was generated but no line below makes it.
set -euo pipefail
tables=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
check=${2:-}

# generate ROOT: runs every generator against the repository at ROOT.
generate() {
  local root=$1 t=python3 g="python3 $1/scripts/table2cpp.py"
  cd "$root"
  $g "$tables/common/basic_ops.txt" common/tables/basic_ops.h --namespace zkaudec::basic_op_tables
  # PCM and ADPCM
  $g "$tables/g726/g726.txt" decoders/pcm_adpcm/g726/tables/g726_tables.h --namespace zkaudec --prefix G726Dec \
    --type f_2=int16_t --type f_3=int16_t --type f_4=int16_t --type f_5=int16_t
  $g "$tables/ima/steps.txt" decoders/pcm_adpcm/ima_step/tables/steps.h --namespace zkaudec --prefix StepAdpcm
  # AAC, SBR, parametric stereo, BSAC
  $t scripts/aac_tables.py "$tables/aac" "$root"
  $t scripts/sbr_tables.py "$tables/aac" "$root"
  $t scripts/ps_tables.py "$tables/aac/ps.txt" decoders/aac/ps/tables.h
  $t scripts/bsac_tables.py "$root"
  # MPEG audio
  for name in header huffman:huffman_codes layer2 layer3 synthesis_window; do
    $g "$tables/mpa/${name%%:*}.txt" "decoders/mpa/tables/${name##*:}.h" --namespace zkaudec::mpa
  done
  # AC-3
  $t scripts/ac3_tables.py "$tables/ac3" >decoders/ac3/tables/ac3_tables.h
  # Vorbis
  $t scripts/vorbis_tables.py "$tables/vorbis" >decoders/vorbis/tables/inverse_db.h
  # Cook, DRA, Nellymoser
  $t scripts/cook_tables.py "$tables/cook" decoders/transform/cook/tables/cook_codes.h
  $g "$tables/cook/mask.txt" decoders/transform/cook/tables/cook_mask.h --namespace zkaudec::cook
  $g decoders/transform/cook/tables/cook.txt decoders/transform/cook/tables/cook_tables.h --namespace zkaudec::cook
  $g decoders/transform/dra/tables/dra.txt decoders/transform/dra/tables/dra_tables.h --namespace zkaudec::dra \
    --type short_bands=uint16_t --type long_bands=uint16_t
  $g decoders/transform/nellymoser/tables/nellymoser.txt decoders/transform/nellymoser/tables/nellymoser_tables.h \
    --namespace zkaudec::nellymoser
  # AMR
  for name in frames lsf gains excitation dispersion; do
    $g "$tables/amrnb/$name.txt" "decoders/amr/nb/tables/$name.h" --namespace zkaudec::amrnb
  done
  # The logarithm, power and square-root tables are the common operators' own (common/basic_op.h).
  $g "$tables/amrnb/math.txt" decoders/amr/nb/tables/math.h --namespace zkaudec::amrnb \
    --only cosine --only acos_slope --only gamma_055 --only gamma_070 --only gamma_075
  for name in frames isf gains filters dispersion; do
    $g "$tables/amrwb/$name.txt" "decoders/amr/wb/tables/$name.h" --namespace zkaudec::amrwb
  done
  # G.723.1, G.729, EVRC
  for name in lsp adaptive_gains math; do
    $g "$tables/g723/$name.txt" "decoders/speech/g723/tables/$name.h" --namespace zkaudec::g723 --type cosine=int16_t
  done
  for name in lsf excitation; do
    $g "$tables/g729/$name.txt" "decoders/speech/g729/tables/$name.h" --namespace zkaudec::g729
  done
  $g "$tables/g729/math.txt" decoders/speech/g729/tables/math.h --namespace zkaudec::g729 --type cosine=int16_t \
    --type cosine_slope=int16_t --only cosine --only cosine_slope
  $g "$tables/evrc/interpolation.txt" decoders/speech/evrc/tables/interpolation.h --namespace zkaudec::evrc \
    --type interpolation=int16_t
  # HVXC
  $t scripts/hvxc_tables.py "$tables/hvxc/noise-window.txt" decoders/mp4speech/hvxc/noise_window.h
}

# The generated headers of the repository, and those among them that were laid out by clang-format after they
# were written: those keep that layout when they are written again.
generated() { git -C "$here" grep -l -E '^// (Generated|Made) by ' -- '*.h' '*.cpp'; }
layout() { clang-format --style=file:"$here/.clang-format" "$1"; }

if [[ $check != --check ]]; then
  laid_out=()
  while read -r file; do
    cmp -s "$here/$file" <(layout "$here/$file") && laid_out+=("$file")
  done < <(generated)
  (generate "$here")
  for file in "${laid_out[@]}"; do clang-format -i --style=file:"$here/.clang-format" "$here/$file"; done
  exit 0
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
git -C "$here" ls-files -z | (cd "$here" && xargs -0 cp --parents -t "$copy")
stamp=$copy/.before
touch "$stamp"
sleep 1
(generate "$copy")
# Some headers were laid out by clang-format after they were written; compare the layouts, not the line breaks.
failed=0
while read -r file; do
  if [[ ! $copy/$file -nt $stamp ]]; then
    echo "$file: no generator below makes it"
    failed=1
  elif ! diff <(layout "$here/$file") <(layout "$copy/$file") >"$copy/.diff"; then
    echo "$file differs from what its generator makes:"
    head -n 10 "$copy/.diff"
    failed=1
  fi
done < <(generated)
((failed == 0)) && echo "every generated table header matches its generator"
exit $failed
