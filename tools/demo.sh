#!/usr/bin/env bash
# The README's run command ends here: runs what the suite can do so far.
set -euo pipefail
BUILD=${1:?build folder}
exec "$BUILD/bin/velor-demo"
