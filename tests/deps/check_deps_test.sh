#!/usr/bin/env bash
# Runs scripts/check-deps on a configured build directory with the test list of
# scripts/install-deps, whole and with packages taken out or put in, and checks its verdict and
# the packages it names.
#   check_deps_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
[[ $# -eq 2 ]] || { echo "usage: check_deps_test.sh SOURCE_DIR BUILD_DIR" >&2; exit 2; }
top=$1
build=$2

# name | left out of the list | put in the list | exit status | packages the report must name
cases=(
    "the test list as it is|||0|"
    "without Qt6OpenGL's CMake package, which qt6-base-dev only recommends|libqt6opengl6-dev||1|libqt6opengl6-dev"
    "without libmodbus (a pkg-config library)|libmodbus-dev||1|libmodbus-dev"
    "with a package apt does not know||qv-no-such-package|2|"
)

mapfile -t full < <("$top/scripts/install-deps" --list test)
[[ ${#full[@]} -gt 0 ]] || { echo "FAIL: scripts/install-deps --list test printed nothing"; exit 1; }

failed=0
for row in "${cases[@]}"; do
    IFS='|' read -r name out in want_status want_named <<<"$row"
    packages=()
    for p in "${full[@]}"; do
        [[ " $out " == *" $p "* ]] || packages+=("$p")
    done
    read -ra extra <<<"$in"
    packages+=("${extra[@]}")

    report=$("$top/scripts/check-deps" --packages "${packages[*]}" "$build" 2>&1)
    status=$?
    # The report names one missing package (or set owning one directory) a line: "  NAME...".
    named=$(sed -n 's/ (any one of them)$//; s/^  \([a-z0-9][a-z0-9+.-]*\( [a-z0-9][a-z0-9+.-]*\)*\)$/\1/p' \
        <<<"$report" | tr ' ' '\n' | sort -u | tr '\n' ' ')
    named=${named% }
    problem=
    if [[ $status -ne $want_status ]]; then
        problem="exit status $status, expected $want_status"
    elif [[ "$named" != "$want_named" ]]; then
        problem="named '${named}', expected '${want_named}'"
    elif [[ $want_status -eq 2 && "$report" != *"$in"* ]]; then
        problem="the message does not name '$in'"
    fi
    if [[ -n "$problem" ]]; then
        failed=1
        echo "FAIL: $name: $problem"
        sed 's/^/    /' <<<"$report"
    else
        echo "ok: $name"
    fi
done
exit "$failed"
