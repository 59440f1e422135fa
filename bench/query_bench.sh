#!/usr/bin/env bash
# What a user of the headless front door sees, beside the databases' own clients on the same rows:
# build/tavrino-headless as a whole process beside psql, mariadb and sqlite3 -csv as whole
# processes; wall time and peak memory of both sides, the rows checked on both sides. One table:
#
#   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
#   bash bench/query_bench.sh [BUILD_DIR] [ROUNDS] [ROWS] [WIDE_ROWS]
#
# Cases: ROWS x 5 columns through execute_query on every kind, WIDE_ROWS rows of ten 200-character
# texts on PostgreSQL and SQLite, and execute_query_streaming of ROWS x 5 with default settings on
# every kind. The SQLite file is $TAVRINO_BENCH_SQLITE (filled when its tables are
# short). In-process figures against a bare client-library loop: build/query_bench.
# Quote ratios, not absolute times: the machines are shared.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROUNDS=${2:-3}
ROWS=${3:-1000000}
WIDE_ROWS=${4:-200000}
SQLITE=${TAVRINO_BENCH_SQLITE:-${TMPDIR:-/tmp}/tavrino-query-bench.db}
exec python3 bench/query_bench_run.py "$BUILD/tavrino-headless" "$ROUNDS" "$ROWS" "$WIDE_ROWS" "$SQLITE"
