#!/usr/bin/env bash
# scripts/install-deps with a stand-in `node` first on PATH: an old one stops the set-up with
# the message, before anything is built; a new enough one passes the check.
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0

check() {  # version, expected status of the check
  local version="$1" want="$2"
  mkdir -p "$work/$version"
  printf '#!/bin/sh\necho v%s\n' "$version" >"$work/$version/node"
  chmod +x "$work/$version/node"
  local out status=0
  out="$(PATH="$work/$version:$PATH" bash "$src/scripts/check-node" 2>&1)" || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "node v$version: status $status, expected $want: $out"; fail=1
  fi
  if [ "$want" -ne 0 ] && ! grep -q "needs Node.js 20.19 or newer" <<<"$out"; then
    echo "node v$version: no message naming the version needed: $out"; fail=1
  fi
}
check 18.20.4 1
check 20.18.3 1
check 8.99.0 1
check 20.19.0 0
check 22.3.0 0
check 100.0.0 0

# The whole set-up stops there: with everything installed it reaches the check before npm ci.
mkdir -p "$work/old"
printf '#!/bin/sh\necho v18.20.4\n' >"$work/old/node"
chmod +x "$work/old/node"
status=0
out="$(cd "$src" && PATH="$work/old:$PATH" scripts/install-deps 2>&1)" || status=$?
if [ "$status" -eq 0 ] || ! grep -q "is v18.20.4" <<<"$out"; then
  echo "install-deps with node v18.20.4: status $status: $out"; fail=1
fi
exit "$fail"
