# What every sense bench starts with: the tree, the release build (or $1), the probe, a
# temporary folder removed at the end, and the runtime the tests' pinned npm package holds.
# Sourced by the benches beside it.
root=$(cd "$(dirname "${BASH_SOURCE[1]}")/../.." && pwd)
build=${1:-$root/build/release}
probe=$build/bench/sense/sense_probe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAVIKORD_ONNXRUNTIME=$root/tests/support/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1
# The bare onnxruntime-node runs load the same library: its vendor's telemetry stays off in them
# too, as in the program and the probe.
export ORT_DISABLE_TELEMETRY=1
