#!/usr/bin/env bash
# Runs the Node peers of the converters over the amounts file $1 and prints their calls per
# second. Installs what is missing first: node and npm (Debian packages, through
# scripts/install-deps) and the two npm packages, pinned, into a cache folder
# ($TAVORA_BENCH_CACHE, else ~/.cache/tavora-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    "$here/../../scripts/install-deps" "${missing[@]}" >&2
fi
cache=${TAVORA_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavora-bench}/node
if [ ! -d "$cache/node_modules/nzh" ] || [ ! -d "$cache/node_modules/number-to-words" ]; then
    mkdir -p "$cache"
    npm install --prefix "$cache" --no-audit --no-fund --silent nzh@1.0.14 number-to-words@1.2.5 >&2
fi
NODE_PATH="$cache/node_modules" exec node "$here/node_peers.js" "$1"
