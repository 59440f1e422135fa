#!/usr/bin/env bash
# Query execution and streaming figures per kind, beside the bare client loop and the command-line
# clients on the same rows. Needs the servers of scripts/services.sh:
#
#   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
#   bash bench/query_bench.sh [BUILD_DIR] [ROWS]
#
# Quote ratios, not absolute times: the machines are shared.
set -euo pipefail
BUILD=${1:-build}
ROWS=${2:-1000000}
BIN=$BUILD/query_bench
export TAVRINO_BENCH_SQLITE=${TAVRINO_BENCH_SQLITE:-$(mktemp -d)/bench.db}

for kind in pg mysql sqlite; do
    echo "== $kind: $ROWS rows x 5 columns"
    "$BIN" speed "$kind" "$ROWS"
done
echo "== peak resident memory of a stream (flat when it does not grow with the result)"
for kind in pg mysql sqlite; do
    "$BIN" rss "$kind" 100000
    "$BIN" rss "$kind" 5000000
done
echo "== peak resident memory of one whole execute_query answer"
for kind in pg mysql sqlite; do
    "$BIN" record-rss "$kind" "$ROWS"
    "$BIN" answer-rss "$kind" "$ROWS"
done
echo "== one statement over many parameter rows"
for kind in pg mysql sqlite; do
    "$BIN" batch "$kind" 100000
done
