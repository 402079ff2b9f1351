#!/usr/bin/env bash
# The README's run command ends here: one navigation upgrade on a demo
# catalogue and a demo card (extra arguments go to the demo: --cut, --missing).
set -euo pipefail
BUILD=${1:?build folder}
shift
exec "$BUILD/bin/velor-road-demo" "$@"
