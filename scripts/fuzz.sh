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
#   srt_track     a drone's subtitle track on a card (srt_track_fuzz.cpp, corpus srt/)
#   recycle_info  the Recycle Bin's "$I" records on a drive (recycle_info_fuzz.cpp, corpus recycle_info/)
#   trash_info    a drive's .trashinfo records (trash_info_fuzz.cpp, corpus trash_info/)
#   clip_xml      a camera's clip sidecar XML (clip_xml_fuzz.cpp, corpus clip_xml/)
#   ffprobe_answer ffprobe's answer about a clip (ffprobe_answer_fuzz.cpp, corpus ffprobe/)
#   exiftool_answer exiftool's answers about clips and photos (exiftool_answer_fuzz.cpp, corpus exiftool/)
#   journal_line  the offload journal's lines (journal_line_fuzz.cpp, corpus journal/)
#   gpx_text      a track's GPX text check and exiftool's geotag complaints (gpx_text_fuzz.cpp, corpus gpx/)
#   history_index the offload history's index.json, whole or damaged (history_index_fuzz.cpp, corpus history_index/)
#   update_manifest the update check's manifest, signature and key (update_manifest_fuzz.cpp, corpus update/)
#   service_answers Gemini, Nominatim, Overpass and Gundi answers, a phone's, the crew relay's secret (service_answers_fuzz.cpp, corpus service_answers/)
#   http_answer   a server's whole answer through the HTTP client, as EarthRanger's and a phone's (http_answer_fuzz.cpp, corpus http_answer/)
#   pack_member   the model pack's archive and its member (pack_member_fuzz.cpp, corpus pack_member/)
#   mountinfo     the mount table reader, any mount point as the kernel writes it (mountinfo_fuzz.cpp, corpus mountinfo/)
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
[[ ${#targets[@]} -gt 0 ]] || targets=(frame_folder wav_metadata strict_json ascmhl signed_json member_state dns_message zip_directory phone_path tokenizer
                                      srt_track recycle_info trash_info clip_xml ffprobe_answer exiftool_answer journal_line gpx_text
                                      history_index update_manifest service_answers http_answer pack_member mountinfo)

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

# What the clip, photo and exiftool readers call below them.
media=("$build/src/clips/libmk_media_tools.a" "$build/src/photos/libmk_photos.a" "$build/src/metadata/libmk_metadata_tools.a"
       "$build/src/metadata/libmk_metadata_trash.a" "$build/src/tools/libmk_tools.a" "$build/src/clips/libmk_media_tools.a"
       "$build/src/tools/libmk_tools.a" -lvips -lglib-2.0 -lgobject-2.0 -lturbojpeg -lpugixml -lsimdjson -lcrypto -lcurl)

work=$(mktemp -d /tmp/mavikord-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  case $target in
    frame_folder) sources=(src/clips/frame_folders.cpp); corpus=dng; libs=() ;;
    wav_metadata) sources=(src/clips/wav_metadata.cpp); corpus=wav; libs=("$build/src/clips/libmk_media_tools.a" "$build/src/tools/libmk_tools.a") ;;
    strict_json) sources=(src/common/strict_json.cpp); corpus=strict_json; libs=() ;;
    ascmhl) sources=(src/history/mhl_xml_text.cpp src/history/mhl_blocks.cpp src/history/mhl_list_read.cpp src/history/mhl_lookup.cpp src/history/mhl_generations.cpp src/history/mhl_answer.cpp src/offload/mhl/mhl_xml.cpp); corpus=ascmhl
            libs=("$build/offload/libmk_offload.a" -lxxhash -lpugixml) ;;
    signed_json) sources=(src/crew/signed_files.cpp); corpus=signed_json; libs=("$build/offload/libmk_offload.a" -lxxhash -lcrypto) ;;
    member_state) sources=(src/crew/shoot_records.cpp); corpus=member_state; libs=() ;;
    dns_message) sources=(src/platform/dns_sd.cpp); corpus=dns; libs=() ;;
    zip_directory) sources=(src/crew/zip_directory.cpp); corpus=zip_directory; libs=() ;;
    phone_path) sources=(src/phone/phone_rules.cpp); corpus=phone_path; libs=() ;;
    tokenizer) sources=(src/sense/tokenizer.cpp); corpus=tokenizer; libs=(-lonig) ;;
    mountinfo) sources=(src/platform/volumes.cpp); corpus=mountinfo; libs=() ;;
    srt_track) sources=(src/clips/srt_track.cpp); corpus=srt; libs=("$build/src/tools/libmk_tools.a") ;;
    recycle_info) sources=(src/metadata/recycle_info.cpp); corpus=recycle_info; libs=() ;;
    trash_info) sources=(src/platform/trash.cpp); corpus=trash_info; libs=() ;;
    clip_xml) sources=(src/clips/clip_probe.cpp src/clips/clip_exiftool.cpp); corpus=clip_xml; libs=("${media[@]}") ;;
    ffprobe_answer) sources=(src/clips/clip_probe.cpp); corpus=ffprobe; libs=("${media[@]}") ;;
    exiftool_answer) sources=(src/clips/clip_exiftool.cpp src/photos/photo_metadata.cpp src/tools/exiftool.cpp); corpus=exiftool
                     libs=("${media[@]}" "$build/src/history/libmk_history.a" "$build/src/app/libmk_app.a") ;;
    journal_line) sources=(src/offload/journal.cpp); corpus=journal; libs=("$build/offload/libmk_offload.a" -lxxhash) ;;
    gpx_text) sources=(src/geo/geotag.cpp); corpus=gpx; libs=("$build/src/geo/libmk_geo.a" "${media[@]}") ;;
    history_index) sources=(src/history/history_file.cpp); corpus=history_index
                   libs=(-Wl,--start-group "$build/src/history/libmk_history.a" "${media[@]}" "$build/src/app/libmk_app.a" -Wl,--end-group) ;;
    update_manifest) sources=(src/shell/updater.cpp src/shell/minisign.cpp); corpus=update
                     libs=(-Wl,--start-group "$build/src/shell/libmk_shell.a" "$build/src/app/libmk_app.a" "$build/src/app/libmk_startup.a" "$build/src/app/libmk_update_channel.a"
                           "${media[@]}" -Wl,--end-group) ;;
    service_answers) sources=(src/cloud_ai/gemini.cpp src/conservation/platform_client.cpp src/geo/place_names.cpp src/phone/phone_client.cpp
                              src/crew/relay_phone.cpp)
                     corpus=service_answers
                     libs=(-Wl,--start-group "$build/src/cloud_ai/libmk_cloud_ai.a" "$build/src/conservation/libmk_conservation.a"
                           "$build/src/geo/libmk_geo.a" "$build/src/geo/libmk_geo_places.a" "$build/src/geo/libmk_geo_position.a"
                           "$build/src/phone/libmk_phone.a" "$build/src/crew/libmk_crew.a" "$build/src/app/libmk_app.a"
                           "$build/src/history/libmk_history.a" "${media[@]}" -Wl,--end-group -lz -lsecret-1 -lgio-2.0) ;;
    http_answer) sources=(src/common/http_transfer.cpp src/common/http_send.cpp src/common/http_reads.cpp src/phone/phone_client.cpp
                          src/conservation/platform_client.cpp)
                 corpus=http_answer
                 libs=(-Wl,--start-group "$build/src/phone/libmk_phone.a" "$build/src/conservation/libmk_conservation.a"
                       "$build/src/app/libmk_app.a" "$build/src/history/libmk_history.a" "${media[@]}" -Wl,--end-group) ;;
    pack_member) sources=(src/sense/pack.cpp); corpus=pack_member
                 libs=(-Wl,--start-group "$build/sense/libmk_sense.a" "${media[@]}" -Wl,--end-group -larchive -lonig) ;;
    *) echo "unknown target $target"; exit 2 ;;
  esac
  echo "== $target: ${seconds}s"
  "$cxx" "${flags[@]}" "$here/tests/fuzz/${target}_fuzz.cpp" "${sources[@]/#/$here/}" "${libs[@]}" "${below[@]}" \
    -o "$work/$target"
  mkdir -p "$work/corpus-$target"
  cp "$here/tests/fuzz/corpus/$corpus"/* "$work/corpus-$target/"
  TMPDIR="$work" "$work/$target" -max_total_time="$seconds" -print_final_stats=1 "$work/corpus-$target"
done
