#!/bin/sh
# The page's end-to-end run in a network namespace of its own, with every connection the
# program tries recorded: a plain run may reach only this computer (its update check goes to
# the test's own server), so nothing leaves the computer unasked.
#   sh e2e/offline.sh <path to mavikord> <folder for screenshots>
# Exits 77 (skipped) without root, unshare, ip or strace.
set -eu
program=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in unshare ip strace node; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
unshare -n true 2>/dev/null || { echo "SKIP: no network namespace can be made here (root only)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program as the harness starts it, under strace; the harness's SIGTERM goes on to the
# program itself (strace would only detach and leave it running).
cat > "$work/program" <<WRAP
#!/bin/sh
strace -f -qq -e trace=connect -o "$work/connects" "$program" "\$@" &
tracer=\$!
trap 'kill -TERM \$(cat /proc/\$tracer/task/\$tracer/children) 2>/dev/null; wait \$tracer' TERM INT
wait \$tracer
WRAP
chmod +x "$work/program"

status=0
unshare -n sh -c 'ip link set lo up && exec node "$0" "$1" "$2"' "$here/page.e2e.mjs" "$work/program" "$shots" || status=$?
[ "$status" -eq 0 ] || exit "$status"

# Every address the program tried that isn't this computer (UNIX sockets and netlink aside),
# and every name lookup sent to a resolver wherever it listens: on a machine whose resolver is on
# loopback (127.0.0.53, a local dnsmasq) a lookup goes to 127.*, and leaves the computer from there.
outside=$(grep -E 'sa_family=AF_INET6?,' "$work/connects" | grep -vE 'inet_addr\("127\.|"::1"|::ffff:127\.' || true)
lookups=$(grep -E 'sa_family=AF_INET6?,' "$work/connects" | grep -E 'sin6?_port=htons\(53\)' || true)
outside=$(printf '%s\n%s\n' "$outside" "$lookups" | sort -u | sed '/^$/d')
if [ -n "$outside" ]; then
  echo "not ok - the program tried to reach outside this computer:"
  echo "$outside"
  exit 1
fi
echo "ok - the program reached nothing outside this computer ($(grep -c 'connect(' "$work/connects" || true) connections tried)"
