#!/usr/bin/env bash
# with_display.sh ends its X server when the server has missed the first
# SIGTERM, as Xvfb does when the signal lands between its main loop's look at
# it and its sleep: a stand-in named Xvfb, first on the PATH, gives its
# display number as Xvfb does, lives on after the first SIGTERM and ends on
# the next. The wrapper must return once its command has, and leave no
# server behind.
set -uo pipefail
support=$(cd "${0%/*}/.." && pwd)
. "$support/wait_scale.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velor-with-display-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cat >"$work/Xvfb" <<'SERVER'
#!/usr/bin/env bash
echo $$ >"$MARKS/pid"
terms=0
trap 'terms=$((terms + 1)); echo "$terms" >"$MARKS/terms"; ((terms > 1)) && exit 0' TERM
echo 99 >&3
exec 3>&-
while :; do sleep 0.05; done
SERVER
chmod +x "$work/Xvfb"

limit=$(scaled 60)
started=$SECONDS
PATH="$work:$PATH" MARKS="$work" timeout "$limit" "$support/with_display.sh" sh -c 'test "$DISPLAY" = :99'
status=$?
failed=0
if ((status != 0)); then
  echo "FAIL: with_display.sh ended with $status after $((SECONDS - started)) s (124: still waiting for its server at $limit s)"
  failed=1
fi
server=$(cat "$work/pid" 2>/dev/null)
if [[ -n $server ]] && kill -0 "$server" 2>/dev/null; then
  echo "FAIL: the server ($server) outlived the wrapper"
  kill -KILL "$server" 2>/dev/null
  failed=1
fi
# The stand-in ends on its second signal, but a crowded machine may leave it
# unscheduled past the wrapper's next resend: a third then counts too.
terms=$(cat "$work/terms" 2>/dev/null)
if ! [[ $terms =~ ^[0-9]+$ ]] || ((terms < 2)); then
  echo "FAIL: the server took ${terms:-no} SIGTERM, not the 2 or more it needs to end"
  failed=1
fi
((failed)) || echo "with_display.sh ended its server after $terms SIGTERM in $((SECONDS - started)) s"
exit "$failed"
