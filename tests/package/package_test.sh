#!/usr/bin/env bash
# The Debian package as cpack builds it from this build tree, checked as a user's dpkg meets it.
#   package_test.sh build CPACK_CONFIG DIR     packs the build into DIR (emptied first)
#   package_test.sh contents DIR VERSION      its files, control fields, man pages, completion
#   package_test.sh lintian DIR               lintian finds no error (skipped without lintian)
# Any build tree packs: in the sanitizer build of the tests the programs also depend on the
# sanitizer runtimes, which changes nothing checked here. lintian's warnings and notes (such as
# the missing hardening flags that scripts/package adds) are shown; its errors fail the test.
set -uo pipefail
mode=$1
shift

programs=(qv2716e-tool qv2716e-cli qv2716e-sim)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [[ $failures -gt 0 ]]; then
        echo "$failures package check(s) failed"
        exit 1
    fi
    echo "package: all checks passed"
    exit 0
}
the_package() {
    local debs=("$1"/*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one .deb in $1, found: ${debs[*]}"; exit 1; }
    echo "${debs[0]}"
}

case $mode in
build)
    config=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    # gzip instead of the package's xz: a sanitizer build's programs are large, and xz takes
    # most of the packing time for a choice that changes nothing checked here.
    cpack -G DEB --config "$config" -B "$dir" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip || exit 1
    the_package "$dir" >/dev/null
    ;;

contents)
    dir=$1 version=$2
    deb=$(the_package "$dir") || { echo "$deb"; exit 1; }
    arch=$(dpkg --print-architecture)
    [[ $(basename "$deb") == "qv2716e-tool_${version}_${arch}.deb" ]] ||
        fail "package file $(basename "$deb"), expected qv2716e-tool_${version}_${arch}.deb"

    # The files, where a Debian system looks for them, owned by root.
    listing=$(dpkg-deb -c "$deb") || { echo "FAIL: dpkg-deb -c failed"; exit 1; }
    expect_file() { # PATH MODE
        grep -qE "^$2 root/root +[0-9]+ [0-9-]+ [0-9:]+ \./${1//./\\.}$" <<<"$listing" ||
            fail "no ./$1 with mode $2 owned by root in the package"
    }
    for p in "${programs[@]}"; do
        expect_file "usr/bin/$p" -rwxr-xr-x
        expect_file "usr/share/man/man1/$p.1.gz" -rw-r--r--
        expect_file "usr/share/bash-completion/completions/$p" -rw-r--r--
    done
    expect_file usr/share/applications/qv2716e-tool.desktop -rw-r--r--
    expect_file usr/share/icons/hicolor/scalable/apps/qv2716e-tool.svg -rw-r--r--
    expect_file usr/share/doc/qv2716e-tool/copyright -rw-r--r--
    expect_file usr/share/doc/qv2716e-tool/changelog.gz -rw-r--r--
    expect_file usr/lib/systemd/system/qv2716e-watch@.service -rw-r--r--
    outside=$(grep -v '^d' <<<"$listing" | awk '{ print $6 }' |
        grep -vE '^\./usr/(bin|share)/|^\./usr/lib/systemd/system/')
    [[ -z $outside ]] || fail "files outside /usr/bin, /usr/share and the unit folder: $outside"
    # The unit is installed, never enabled: no maintainer script turns it on.
    control=$(dpkg-deb -I "$deb")
    grep -qE '^ +(postinst|prerm|postrm)' <<<"$control" && fail "maintainer scripts in the package: $control"
    odd_dirs=$(grep '^d' <<<"$listing" | grep -v '^drwxr-xr-x root/root')
    [[ -z $odd_dirs ]] || fail "directories that are not 0755 root/root: $odd_dirs"

    # The control fields: the library dependencies come from dpkg-shlibdeps (versioned), the
    # run-time ones it cannot see are added.
    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == qv2716e-tool ]] || fail "Package: $(field Package)"
    [[ $(field Version) == "$version" ]] || fail "Version: $(field Version), expected $version"
    [[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
    [[ -n $(field Maintainer) && -n $(field Section) && -n $(field Description) ]] ||
        fail "Maintainer, Section or Description missing"
    depends=$(field Depends)
    for dependency in 'libc6 \(>= [0-9.]+\)' 'libqt6core6 \(>= [0-9.]+\)' 'libqt6widgets6 \(>= [0-9.]+\)' \
        'libstdc\+\+6 \(>= [0-9.]+\)' 'qt6-qpa-plugins' 'qt6-translations-l10n'; do
        grep -qE "(^|, )$dependency(,|$)" <<<"$depends" || fail "Depends lacks ${dependency//\\/}: $depends"
    done
    # The window's CJK font, and bash-completion, without which the completion files are never read.
    recommends=$(field Recommends)
    for recommended in fonts-noto-cjk bash-completion; do
        grep -qE "(^|, )$recommended(,|$)" <<<"$recommends" ||
            fail "Recommends lacks $recommended: $recommends"
    done

    # Unpacked: the programs run, stripped; the man pages render without a warning and name
    # their program; the completion registers each program.
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x failed"; exit 1; }
    export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
    for p in "${programs[@]}"; do
        "$root/usr/bin/$p" --help >/dev/null || fail "$p --help from the package failed"
        file -b "$root/usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file -b "$root/usr/bin/$p")"
        page=$root/usr/share/man/man1/$p.1.gz
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        [[ -z $warnings ]] || fail "man $p warns: $warnings"
        # What man-db's whatis database will hold for the page.
        whatis=$(lexgrog "$page" 2>&1)
        [[ $whatis == *": \"$p - "?*'"' ]] || fail "man $p: whatis entry is $whatis"
        rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -c -- '--help')
        [[ $rendered -gt 0 ]] || fail "man $p does not describe --help"
        # The page is made from --help: it names every long option the program's help names,
        # and for the cli every option of each command's own help (COMMAND --help, written by
        # the command line's parser), so that the two sources of option names agree.
        roff=$(zcat "$page")
        helps=$("$root/usr/bin/$p" --help)
        if [[ $p == qv2716e-cli ]]; then
            # The commands as the packaged completion lists them.
            mapfile -t commands < <(bash -c 'source "$1" && printf "%s\n" "${_qv2716e_cli_commands[@]}"' _ \
                "$root/usr/share/bash-completion/completions/$p")
            [[ ${#commands[@]} -gt 0 ]] || fail "no commands in the completion of $p"
            for command in "${commands[@]}"; do
                helps+=$'\n'$("$root/usr/bin/$p" "$command" --help) ||
                    fail "$p $command --help from the package failed"
            done
        fi
        while read -r option; do
            [[ $roff == *"${option//-/\\-}"* ]] || fail "man $p does not name $option, which its help names"
        done < <(grep -oE -- '--[a-z][a-z-]*[a-z]' <<<"$helps" | sort -u)
        registered=$(bash -c 'source "$1" && complete -p "$2"' _ "$root/usr/share/bash-completion/completions/$p" "$p" 2>&1)
        [[ $registered == "complete -F _qv2716e_"*" $p" ]] || fail "the completion does not register $p: $registered"
    done

    # The unit's command line is one the packaged program takes: with the port and the password
    # file missing it gets as far as the MQTT settings (5), never a usage error (2). Both are
    # mistakes in watch.env that the unit must not restart after. (package_unit_tests runs the
    # unit's command line against a broker, built as the service manager builds it.)
    unit=$root/usr/lib/systemd/system/qv2716e-watch@.service
    prevented=" $(sed -n 's/^RestartPreventExitStatus=//p' "$unit") "
    [[ $prevented == *" 2 "* && $prevented == *" 5 "* ]] ||
        fail "the unit restarts after a mistake in watch.env: RestartPreventExitStatus=$prevented"
    exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | tr -d '\\\n' | sed 's/^ExecStart=//')
    exec_start=${exec_start//%i/ttyQV-none}
    exec_start=${exec_start//'${QV2716E_ADDRESSES}'/2,3}
    exec_start=${exec_start//'${QV2716E_INTERVAL}'/1000}
    exec_start=${exec_start//'${QV2716E_MQTT_URL}'/mqtts://weather@127.0.0.1/site/mast}
    exec_start=${exec_start//'$QV2716E_MQTT_OPTIONS'/--mqtt-password-file=/nonexistent/mqtt-password}
    read -r -a words <<<"$exec_start"
    [[ ${words[0]} == /usr/bin/qv2716e-cli ]] || fail "the unit runs ${words[0]}"
    "$root${words[0]}" "${words[@]:1}" >/dev/null 2>&1
    status=$?
    [[ $status -eq 5 ]] || fail "the unit's command line ends with status $status, expected 5: ${words[*]}"
    ;;

lintian)
    dir=$1
    command -v lintian >/dev/null || { echo "lintian is not installed: skipped (apt install lintian)"; exit 77; }
    deb=$(the_package "$dir") || { echo "$deb"; exit 1; }
    output=$(lintian --fail-on error "$deb" 2>&1)
    status=$?
    echo "$output"
    [[ $status -eq 0 ]] || fail "lintian found errors (status $status)"
    grep -q '^E: ' <<<"$output" && fail "lintian reported errors"
    ;;

*)
    echo "usage: package_test.sh build CPACK_CONFIG DIR | contents DIR VERSION | lintian DIR" >&2
    exit 2
    ;;
esac
finish
