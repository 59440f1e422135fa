#!/usr/bin/env bash
# The embedder refuses build output it cannot serve as built, naming the reason, and writes
# nothing then; a split build with a preloaded chunk and lazily loaded modules is accepted.
#
#   embed_refusals_test.sh EMBED_TOOL
set -euo pipefail
embed=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

page() {  # page DIR HEAD_HTML: a build with a main module that loads lazy-AAAAAAAA.js
    mkdir -p "$1/assets"
    printf '<!doctype html><html><head>%s</head><body></body></html>' "$2" >"$1/index.html"
    echo 'import("./lazy-AAAAAAAA.js")' >"$1/assets/index-MAINMAIN.js"
    echo 'export const x = 1' >"$1/assets/lazy-AAAAAAAA.js"
}
main='<script type="module" crossorigin src="/assets/index-MAINMAIN.js"></script>'

expect() {  # expect NAME "accepted" | MESSAGE; the case's folder is $work/NAME
    local name=$1 want=$2 out rc=0
    out=$("$embed" "$work/$name" "$work/$name.cpp" 2>&1) || rc=$?
    if [[ $want == accepted ]]; then
        if [[ $rc -ne 0 || ! -s $work/$name.cpp ]]; then echo "FAIL $name: refused: $out"; failures=$((failures + 1)); fi
    elif [[ $rc -eq 0 || $out != *"$want"* || -e $work/$name.cpp ]]; then
        echo "FAIL $name: wanted \"$want\", got rc $rc: $out"
        failures=$((failures + 1))
    fi
}

page "$work/good" "$main"
expect good accepted
grep -q '"/assets/lazy-AAAAAAAA.js", "'"'"'sha256-' "$work/good.cpp" || { echo "FAIL good: no digest for the lazy module"; failures=$((failures + 1)); }

page "$work/preloaded" "$main<link rel=\"modulepreload\" crossorigin href=\"/assets/shared-BBBBBBBB.js\">"
echo 'export const y = 2' >"$work/preloaded/assets/shared-BBBBBBBB.js"
expect preloaded accepted

page "$work/stray" "$main"
echo 'export const z = 3' >"$work/stray/assets/stray-CCCCCCCC.js"
expect stray "no page or script loads /assets/stray-CCCCCCCC.js"

page "$work/two-mains" "$main<script type=\"module\" src=\"/assets/lazy-AAAAAAAA.js\"></script>"
expect two-mains "index.html must load exactly one module script"

page "$work/no-main" ""
expect no-main "index.html must load exactly one module script"

page "$work/missing-ref" "$main<link rel=\"stylesheet\" href=\"/assets/index-DDDDDDDD.css\">"
expect missing-ref "index.html refers to /assets/index-DDDDDDDD.css, which is not in the build output"

page "$work/unknown-type" "$main"
echo data >"$work/unknown-type/assets/blob.xyz"
expect unknown-type "no content type known for /assets/blob.xyz"

mkdir -p "$work/no-page"
expect no-page "has no index.html"

[[ $failures -eq 0 ]] && echo "all cases as expected"
exit $((failures > 0))
