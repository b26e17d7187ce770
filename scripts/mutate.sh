#!/usr/bin/env bash
# Breaks each guarantee on purpose and checks that a test notices: for every line of
# tests/mutations/*.tsv (or the files given), applies its substitution to a scratch copy of the
# tree, rebuilds the named test programs, runs the named tests and reports "caught" (some test
# failed, with the failing tests) or "missed" (every test passed). Run on request, never in CI.
#
#   scripts/mutate.sh [--scratch DIR] [--keep] [tests/mutations/offload.tsv ...]
#
# A line of a .tsv: file <TAB> text to find (must occur exactly once) <TAB> its replacement
# <TAB> build targets (comma-separated) <TAB> ctest regex of the tests that must fail.
# Blank lines and lines starting with "#" are skipped. Before any mutation the same tests run
# on the unchanged copy and must pass. Exits 1 when a mutation is missed or cannot be applied.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="" keep=0 lists=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scratch) scratch="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) lists+=("$1"); shift ;;
  esac
done
if [[ ${#lists[@]} -eq 0 ]]; then lists=("$root"/tests/mutations/*.tsv); fi
if [[ -z "$scratch" ]]; then scratch="$(mktemp -d "${TMPDIR:-/var/tmp}/mavikord-mutate-XXXXXX")"; fi
cleanup() { [[ $keep == 1 ]] || rm -rf "$scratch"; }
trap cleanup EXIT

# The tree as it stands (uncommitted changes included), without builds and downloads.
mkdir -p "$scratch/tree"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && xargs -0 cp --parents -t "$scratch/tree" 2>/dev/null) || true
# Installed packages (the page's, the gazetteer's) are shared, not copied.
while IFS= read -r nm; do
  mkdir -p "$scratch/tree/$(dirname "$nm")"
  ln -sfn "$root/$nm" "$scratch/tree/$nm"
done < <(cd "$root" && find . -path ./build -prune -o -name node_modules -prune -print | sed 's|^\./||')
tree="$scratch/tree"
export CCACHE_BASEDIR="$tree" CCACHE_NOHASHDIR=1
jobs="${MUTATE_JOBS:-3}"
(cd "$tree" && cmake --preset debug >"$scratch/configure.log" 2>&1) || { echo "configure failed: $scratch/configure.log" >&2; exit 2; }

build_and_test() {  # targets regex log -> 0 all passed, 1 some failed, 2 build failed
  local targets="$1" regex="$2" log="$3" args=()
  IFS=, read -ra t <<<"$targets"
  for x in "${t[@]}"; do args+=(--target "$x"); done
  (cd "$tree" && timeout 1800 cmake --build --preset debug -j"$jobs" "${args[@]}") >"$log" 2>&1 || return 2
  (cd "$tree" && timeout 1800 ctest --preset debug -R "$regex" -j"$jobs" --output-on-failure) >>"$log" 2>&1 && return 0
  return 1
}

failed_tests() {  # log -> the failed tests' names, comma-separated
  sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$1" | sort -u | paste -sd, -
}

declare -a rows=()
status=0
n=0
for list in "${lists[@]}"; do
  while IFS= read -r line || [[ -n "$line" ]]; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    # Split at every tab, keeping empty fields (an empty replacement deletes the text).
    mapfile -t -d $'\t' f < <(printf '%s' "$line")
    file="${f[0]:-}" find="${f[1]:-}" replace="${f[2]:-}" targets="${f[3]:-}" regex="${f[4]:-}"
    n=$((n + 1))
    log="$scratch/m$n.log"
    src="$tree/$file"
    count="$(python3 -c 'import sys; print(open(sys.argv[1], encoding="utf-8").read().count(sys.argv[2]))' "$src" "$find" 2>/dev/null || echo 0)"
    if [[ "$count" != 1 ]]; then
      rows+=("$n	not applied ($count matches)	$file	$find	")
      status=1
      continue
    fi
    # The unchanged tree first, once per list of tests: a test that fails anyway proves nothing.
    base="$scratch/base-$(printf '%s' "$targets|$regex" | md5sum | cut -c1-12)"
    if [[ ! -f "$base" ]]; then
      if build_and_test "$targets" "$regex" "$base.log"; then echo ok >"$base"; else echo broken >"$base"; fi
    fi
    if [[ "$(cat "$base")" != ok ]]; then
      rows+=("$n	baseline fails	$file	$find	see $base.log")
      status=1
      continue
    fi
    cp "$src" "$src.orig"
    python3 -c 'import sys; p=sys.argv[1]; s=open(p, encoding="utf-8").read(); open(p, "w", encoding="utf-8").write(s.replace(sys.argv[2], sys.argv[3]))' \
      "$src" "$find" "$replace"
    set +e
    build_and_test "$targets" "$regex" "$log"
    rc=$?
    set -e
    mv "$src.orig" "$src"
    touch "$src"
    case $rc in
      0) rows+=("$n	missed	$file	$find	"); status=1 ;;
      1) rows+=("$n	caught	$file	$find	$(failed_tests "$log")") ;;
      *) rows+=("$n	build fails	$file	$find	see $log") ;;
    esac
    printf '%s\n' "${rows[-1]}" | cut -f1,2,3,5 >&2
  done <"$list"
done

printf '| # | result | file | change | failed tests |\n|---|---|---|---|---|\n'
for r in "${rows[@]}"; do
  mapfile -t -d $'\t' f < <(printf '%s' "$r")
  i="${f[0]}" res="${f[1]}" file="${f[2]}" find="${f[3]}" tests="${f[4]:-}"
  printf '| %s | %s | %s | `%s` | %s |\n' "$i" "$res" "$file" "${find//|/\\|}" "${tests//|/\\|}"
done
exit $status
