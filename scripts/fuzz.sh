#!/usr/bin/env bash
# Runs the readers of outside files under libFuzzer (clang, address and undefined-behaviour
# checks) for a while each, on request: scripts/fuzz.sh [seconds=60] [target ...]. Targets:
#   frame_folder  the frame-folder test (tests/fuzz/frame_folder_fuzz.cpp, corpus dng/)
#   wav_metadata  the sound-file chunk walk (wav_metadata_fuzz.cpp, corpus wav/)
#   strict_json   the strict record reader (strict_json_fuzz.cpp, corpus strict_json/)
#   ascmhl        the ASC MHL hash-list and chain readers (ascmhl_fuzz.cpp, corpus ascmhl/)
#   signed_json   a phone's signed files (signed_json_fuzz.cpp, corpus signed_json/)
#   member_state  the shoot records' reader (member_state_fuzz.cpp, corpus member_state/)
#   dns_message   the multicast DNS packet reader of phone discovery (dns_message_fuzz.cpp, corpus dns/)
#   zip_directory a bundle's central directory (zip_directory_fuzz.cpp, corpus zip_directory/)
#   phone_path    the rule for paths a phone names (phone_path_fuzz.cpp, corpus phone_path/)
#   tokenizer     the tokenizer.json reader (tokenizer_fuzz.cpp, corpus tokenizer/)
# All of them when none is named. The reader's own sources are compiled with the fuzzer's
# coverage; what they call below them is linked from the debug build's libraries, so build
# that first (cmake --build --preset debug). New inputs go to a scratch corpus, never into the
# source tree's; a crash leaves its input in the current folder (crash-<sha1>), which belongs in
# the target's corpus once the fault is fixed. The test suite replays every corpus under g++.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(frame_folder wav_metadata strict_json ascmhl signed_json member_state dns_message zip_directory phone_path tokenizer)

# clang 16 (scripts/fuzz-packages.txt) has what libstdc++ 12's <expected> needs (conditionally
# trivial special members) but still reports the older concepts level, which hides <expected>;
# the readers use std::expected, so the level is stated here.
cxx=clang++-16
# Installed here, on first use, rather than by scripts/setup.sh: only fuzzing needs a second compiler.
if ! command -v $cxx >/dev/null; then
  mapfile -t wanted < <(grep -v '^#' "$here/scripts/fuzz-packages.txt")
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${wanted[@]}"
fi
build=${MAVIKORD_BUILD_DIR:-$here/build/debug}
[[ -f $build/src/common/libmk_common.a ]] || { echo "build the debug tree first: cmake --build --preset debug"; exit 1; }
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -U__cpp_concepts -D__cpp_concepts=202002L
       -I"$here/src" -I"$here" -I"$here/tests")
below=("$build/src/common/libmk_common.a" "$build/src/platform/libmk_platform.a" "$build/src/common/libmk_common.a"
       -lfmt -licuuc -lblkid)

work=$(mktemp -d /tmp/mavikord-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  case $target in
    frame_folder) sources=(src/clips/frame_folders.cpp); corpus=dng; libs=() ;;
    wav_metadata) sources=(src/clips/wav_metadata.cpp); corpus=wav; libs=("$build/src/clips/libmk_media_tools.a" "$build/src/tools/libmk_tools.a") ;;
    strict_json) sources=(src/common/strict_json.cpp); corpus=strict_json; libs=() ;;
    ascmhl) sources=(src/history/mhl_xml_text.cpp src/history/mhl_blocks.cpp src/history/mhl_list_read.cpp src/history/mhl_lookup.cpp src/history/mhl_generations.cpp src/history/mhl_answer.cpp offload/mhl/mhl_xml.cpp); corpus=ascmhl
            libs=("$build/offload/libmk_offload.a" -lpugixml) ;;
    signed_json) sources=(src/crew/signed_files.cpp); corpus=signed_json; libs=(-lcrypto) ;;
    member_state) sources=(src/crew/shoot_records.cpp); corpus=member_state; libs=() ;;
    dns_message) sources=(src/platform/dns_sd.cpp); corpus=dns; libs=() ;;
    zip_directory) sources=(src/crew/zip_directory.cpp); corpus=zip_directory; libs=() ;;
    phone_path) sources=(src/phone/phone_rules.cpp); corpus=phone_path; libs=() ;;
    tokenizer) sources=(sense/tokenizer.cpp); corpus=tokenizer; libs=(-lonig) ;;
    *) echo "unknown target $target"; exit 2 ;;
  esac
  echo "== $target: ${seconds}s"
  "$cxx" "${flags[@]}" "$here/tests/fuzz/${target}_fuzz.cpp" "${sources[@]/#/$here/}" "${libs[@]}" "${below[@]}" \
    -o "$work/$target"
  mkdir -p "$work/corpus-$target"
  cp "$here/tests/fuzz/corpus/$corpus"/* "$work/corpus-$target/"
  TMPDIR="$work" "$work/$target" -max_total_time="$seconds" -print_final_stats=1 "$work/corpus-$target"
done
