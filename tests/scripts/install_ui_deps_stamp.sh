#!/usr/bin/env bash
# scripts/install-ui-deps with stand-in `npm` and `node`: npm ci runs on a fresh tree and again
# only once the lock file, Node's version or node_modules itself changed.
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/ui" "$work/bin"
cp "$src/scripts/install-ui-deps" "$work/tree/scripts/"
echo '{"lockfileVersion": 3}' >"$work/tree/ui/package-lock.json"
echo v20.19.0 >"$work/node-version"
printf '#!/bin/sh\ncat "%s/node-version"\n' "$work" >"$work/bin/node"
# As npm ci does: node_modules is made anew.
printf '#!/bin/sh\necho "$*" >>"%s/npm-calls"\nrm -rf node_modules\nmkdir node_modules\n' \
  "$work" >"$work/bin/npm"
chmod +x "$work/bin/node" "$work/bin/npm"
fail=0

run() {  # what the step changes first, expected number of npm ci runs
  local step="$1" want="$2"
  : >"$work/npm-calls"
  case "$step" in
    lock) echo '{"lockfileVersion": 3, "changed": true}' >"$work/tree/ui/package-lock.json" ;;
    node) echo v22.3.0 >"$work/node-version" ;;
    gone) rm -rf "$work/tree/ui/node_modules" ;;
  esac
  PATH="$work/bin:$PATH" "$work/tree/scripts/install-ui-deps"
  local got
  got="$(grep -c '^ci ' "$work/npm-calls" || true)"
  if [ "$got" -ne "$want" ]; then
    echo "$step: npm ci ran $got times, expected $want"; fail=1
  fi
}
run fresh 1
run again 0
run lock 1
run again 0
run node 1
run gone 1
run again 0
exit "$fail"
