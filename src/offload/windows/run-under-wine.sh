#!/usr/bin/env bash
# run-under-wine.sh PREFIX EXE [ARGS...]
# Runs a cross-built Windows test program under Wine in the private prefix PREFIX (kept in the
# build folder, so nothing outside it is touched). Wine's first start in a fresh prefix takes a
# while, so the prefix is made once, under a lock, with a time limit. When Wine is missing or
# cannot start, says why and exits 77, which the tests register as "skipped".
set -uo pipefail

# Wine looks at every mount of the machine to place a path on a drive: one that doesn't answer
# (a network share whose server went away, a FUSE drive whose program hangs) would hold every
# volume test up to its limit. Where a mount namespace of our own can be made (root), Wine runs
# in one without the machine's FUSE and network mounts, which these tests never use; they are
# detached from that namespace alone, which asks nothing of the drives.
if [[ -z "${MAVIKORD_WINE_OWN_MOUNTS:-}" ]] && command -v unshare >/dev/null && unshare -m --propagation private true 2>/dev/null; then
  export MAVIKORD_WINE_OWN_MOUNTS=1
  exec unshare -m --propagation private "$BASH" "$0" "$@"
fi
if [[ "${MAVIKORD_WINE_OWN_MOUNTS:-}" == 1 ]]; then
  # Mount points as the table writes them (octal escapes for blanks), deepest first.
  while IFS= read -r point; do
    umount -l -c -i -- "$(printf '%b' "$point")" 2>/dev/null || true
  done < <(awk '{ for (i = 7; i <= NF; i++) if ($i == "-") { type = $(i + 1); break }
                  if (type ~ /^(fuse|fuseblk|nfs|nfs4|cifs|smb3|9p|sshfs|ceph|glusterfs)/) print length($5) " " $5 }' \
             /proc/self/mountinfo | sort -rn | cut -d' ' -f2-)
fi

skip=77
prefix=$(realpath -m "${1:?prefix folder}")
exe=${2:?program}
shift 2

wine=${MAVIKORD_WINE:-/usr/lib/wine/wine64}
init_limit=${MAVIKORD_WINE_INIT_SECONDS:-180}
run_limit=${MAVIKORD_WINE_RUN_SECONDS:-120}

if [[ ! -x "$wine" ]]; then
  echo "Wine is not installed ($wine is missing); the Windows tests are skipped."
  exit $skip
fi

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko install prompts and no windows: the tests are console programs.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

ready="$prefix/.mavikord-ready"
failed="$prefix.failed"

if [[ ! -e "$ready" ]]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  if ! flock -w $((init_limit + 30)) 9; then
    echo "Another test has been setting up Wine for too long; skipped."
    exit $skip
  fi
  # A recent failure is not retried by every test: each would wait out the limit again.
  if [[ -e "$failed" && -n "$(find "$failed" -mmin -10 2>/dev/null)" ]]; then
    echo "Wine could not start: $(cat "$failed"); the Windows tests are skipped."
    exit $skip
  fi
  if [[ ! -e "$ready" ]]; then
    log="$prefix.init.log"
    timeout --kill-after=10 "$init_limit" "$wine" wineboot --init </dev/null >"$log" 2>&1
    status=$?
    if [[ $status -ne 0 || ! -d "$prefix/drive_c" ]]; then
      if [[ $status -eq 124 || $status -eq 137 ]]; then
        reason="setting up the prefix took longer than ${init_limit} s"
      else
        reason="wineboot ended with status $status ($(tail -n 3 "$log" | tr '\n' ' '))"
      fi
      echo "$reason" >"$failed"
      echo "Wine could not start: $reason; the Windows tests are skipped."
      exit $skip
    fi
    rm -f "$failed"
    touch "$ready"
  fi
  exec 9>&-
fi

# Wine now and then ends at once without starting the program (its server still coming up
# or going down beside another test's); that says nothing of the program, so such a run is
# tried again. A run in which the program printed anything stands as it is.
out=$(mktemp "${TMPDIR:-/tmp}/mavikord-wine-XXXXXX")
err="$out.err"
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  timeout --kill-after=10 "$run_limit" "$wine" "$exe" "$@" </dev/null >"$out" 2>"$err"
  status=$?
  if [[ $status -ne 0 && ! -s "$out" && ! -s "$err" && $attempt -lt 3 ]]; then
    echo "Wine ended with status $status before the test program started; trying again."
    sleep 2
    continue
  fi
  break
done
cat "$out"
cat "$err" >&2
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "The Windows test program did not finish within ${run_limit} s."
elif [[ $status -ne 0 && ! -s "$out" && ! -s "$err" ]]; then
  echo "Wine ended with status $status three times before the test program started."
fi
exit $status
