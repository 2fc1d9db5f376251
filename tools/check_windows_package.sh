#!/usr/bin/env bash
# Checks the archive that `cmake --workflow --preset windows` packs (run that first): one top
# folder holding quillon.exe, LICENSE, README.md, NEWS and MANUAL.txt, and nothing else; the
# program in it is the tested build/windows/quillon.exe, with its application manifest
# (tools/check_windows_manifest.sh); the four text files are the sources' (and the manual page's
# text) with CR LF line ends; every file that the program's --help and --version name is there;
# and, unpacked, it passes the smoke test (tests/smoke) under wine, as on a Windows machine that
# has a POSIX shell.
#   tools/check_windows_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check_windows_package: FAILED: $*" >&2; exit 1; }
step() { echo "check_windows_package: $*"; }

build=build/windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt 2>/dev/null) || true
[[ -n $version ]] || fail "no $build (run cmake --workflow --preset windows)"
name=quillon-$version-windows-x86_64
archive=$PWD/build/package/$name.zip
[[ -f $archive ]] || fail "no $archive"
wine=$(sed -n 's/^QUILLON_WINE_PROGRAM:FILEPATH=//p' $build/CMakeCache.txt)
[[ -x $wine ]] || fail "no wine64 ($build/CMakeCache.txt names \"$wine\")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step "the files of $archive"
mkdir "$work/tree"
(cd "$work/tree" && cmake -E tar xf "$archive")
(cd "$work/tree" && find . -type f | sed 's|^\./||' | sort) >"$work/files"
diff - "$work/files" <<EOF || fail "the archive holds other files than these (above)"
$name/LICENSE
$name/MANUAL.txt
$name/NEWS
$name/README.md
$name/quillon.exe
EOF
unpacked=$work/tree/$name
cmp "$unpacked/quillon.exe" $build/quillon.exe || fail "the packed program is not the tested one"

step "the application manifest of the packed quillon.exe"
windres=$(sed -n 's/^QUILLON_RESOURCE_COMPILER:FILEPATH=//p' $build/CMakeCache.txt)
bash tools/check_windows_manifest.sh "$unpacked/quillon.exe" "$windres" \
  $build/quillon.exe.manifest || fail "the manifest (above)"

step "the text files, with CR LF line ends"
for file in LICENSE NEWS README.md MANUAL.txt; do
  source=$file
  [[ $file == MANUAL.txt ]] && source=$build/quillon-manual.txt
  ! grep -q -v $'\r$' "$unpacked/$file" || fail "the packed $file has a line without CR LF"
  tr -d '\r' <"$unpacked/$file" | cmp -s - "$source" || fail "the packed $file is not $source"
done

step "the files that --help and --version name, beside quillon.exe"
for query in --help --version; do
  WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all "$wine" "$unpacked/quillon.exe" $query \
    >"$work/answer" || fail "quillon.exe $query"
  ! grep -q $'\r' "$work/answer" || fail "quillon.exe $query writes CR LF: its output is LF alone"
  named=$(grep -o -E '[A-Z][A-Za-z]*\.(txt|md)|LICENSE' "$work/answer" | sort -u)
  [[ -n $named ]] || fail "quillon.exe $query names no file of the archive"
  for file in $named; do
    [[ -f $unpacked/$file ]] || fail "quillon.exe $query names $file, which the archive lacks"
  done
done

step "the smoke test against the unpacked quillon.exe, under wine"
WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all sh tests/smoke/run.sh "$wine" \
  "$unpacked/quillon.exe" || fail "the smoke test (above)"
step "all checks passed"
