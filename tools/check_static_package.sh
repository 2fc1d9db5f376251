#!/usr/bin/env bash
# Checks the archive that `cmake --workflow --preset static` packs (run that first): one top
# folder holding bin/quillon, the manual page, the environment modules, LICENSE, README.md and
# NEWS, and nothing else; the program in it is the tested build/static/quillon, stripped, with no
# program interpreter and no shared library; the oldest kernel the README names is the one in the
# program's ABI note; the packed program passes the smoke test (tests/smoke); and the README's two
# lines that install it into ~/.local work, for a user whose home is new, and give a quillon that
# converts the example exactly and a manual page that man finds.
# With ARCH (aarch64 or ppc64le), the same for the archive of `cmake --workflow --preset
# static-ARCH` (build/static-ARCH): the oldest kernel is the one the README names on the line of
# that archive, and the packed program, run by qemu-ARCH-static, converts the example exactly and
# passes the smoke test.
#   tools/check_static_package.sh [ARCH]
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check_static_package: FAILED: $*" >&2; exit 1; }
step() { echo "check_static_package: $*"; }

arch=${1:-x86_64}
case $arch in
  x86_64) build=build/static preset=static emulator=() ;;
  aarch64 | ppc64le) build=build/static-$arch preset=static-$arch emulator=(/usr/bin/qemu-$arch-static) ;;
  *) fail "unknown ARCH $arch (aarch64 or ppc64le, or none for x86_64)" ;;
esac
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt 2>/dev/null) || true
[[ -n $version ]] || fail "no $build (run cmake --workflow --preset $preset)"
name=quillon-$version-linux-$arch
archive=build/package/$name.tar.gz
[[ -f $archive ]] || fail "no $archive"
work=$(mktemp -d)
source=$PWD
trap 'rm -rf "$work"' EXIT

step "the files of $archive"
tar -tzf "$archive" | grep -v '/$' | sort >"$work/files"
diff - "$work/files" <<EOF || fail "the archive holds other files than these (above)"
$name/bin/quillon
$name/share/doc/quillon/LICENSE
$name/share/doc/quillon/NEWS
$name/share/doc/quillon/README.md
$name/share/man/man1/quillon.1
$name/share/modulefiles/quillon/$version
$name/share/modulefiles/quillon/$version.lua
EOF
tar -xzf "$archive" -C "$work"
cmp "$work/$name/bin/quillon" $build/quillon || fail "the packed program is not the tested one"
for file in LICENSE NEWS README.md; do
  cmp "$work/$name/share/doc/quillon/$file" "$file" || fail "the packed $file differs"
done
cmp "$work/$name/share/man/man1/quillon.1" quillon.1 || fail "the packed manual page differs"
for module in $version $version.lua; do
  cmp "$work/$name/share/modulefiles/quillon/$module" $build/modulefiles/$module ||
    fail "the packed module file $module differs"
done

step "the packed program: static, stripped"
program=$work/$name/bin/quillon
readelf -lW "$program" >"$work/segments"
readelf -dW "$program" >"$work/dynamic"
readelf -SW "$program" >"$work/sections"
readelf -nW "$program" >"$work/notes"
! grep -q INTERP "$work/segments" || fail "the program asks for a program interpreter"
! grep -q NEEDED "$work/dynamic" || fail "the program asks for shared libraries"
! grep -qE '\.symtab|\.debug|\.comment' "$work/sections" || fail "the program is not stripped"
ldd "$program" >"$work/ldd" 2>&1 || true
grep -qxE $'\t(statically linked|not a dynamic executable)' "$work/ldd" || fail "ldd: $(cat "$work/ldd")"
size=$(stat -c %s "$program")
echo "$name/bin/quillon: $size bytes"

step "the smoke test against the packed program"
sh tests/smoke/run.sh "${emulator[@]}" "$program" || fail "the smoke test (above)"

step "the oldest kernel: the program's ABI note and the README"
kernel=$(sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p' "$work/notes")
[[ -n $kernel ]] || fail "the program has no ABI note naming its oldest kernel"
echo "ABI note: Linux $kernel"
short=${kernel%.0}  # 3.2.0 is written 3.2
if ((${#emulator[@]} == 0)); then
  grep -qF "Linux $short or later" README.md || fail "README.md does not say \"Linux $short or later\""
else
  grep -F "linux-$arch" README.md | grep -qF "Linux $short or later" ||
    fail "README.md has no line naming linux-$arch and \"Linux $short or later\""

  step "the packed program, run by ${emulator[0]}: the example, exactly"
  "${emulator[@]}" "$program" --version | grep -qF "$version" || fail "quillon --version"
  cp -r examples/water "$work/water"
  (cd "$work/water" && "${emulator[@]}" "$program" out 3 2 && cmp out expected.results) ||
    fail "the packed program does not convert the example exactly"
  step "all checks passed"
  exit 0
fi

step "the README's two lines that install it into ~/.local"
# man must find the page there: man-db is installed for that when this machine lacks it.
if ! command -v man >/dev/null; then
  step "installing man-db"
  bash tools/install_packages.sh man-db >"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log" >&2; fail "cannot install man-db"; }
fi
man=$(command -v man)
# The code block that follows the sentence "To install it into `~/.local` ...".
install_lines=$(awk '/^To install it into `~\/.local`/ { found = 1; next }
  found && /^    / { print substr($0, 5); block = 1; next }
  found && block { exit }' README.md)
(($(wc -l <<<"$install_lines") == 2)) || fail "README.md: no two-line install block"
echo "$install_lines"
mkdir "$work/home"
cp "$archive" "$work/home/"
(cd "$work/home" && env -i HOME="$work/home" PATH=/usr/bin:/bin bash -euc "$install_lines
  [[ \$(command -v quillon) == \$HOME/.local/bin/quillon ]]
  quillon --version | grep -qF $version
  [[ \$($man -w quillon) == \$HOME/.local/share/man/man1/quillon.1 ]]
  cp -r $source/examples/water water && cd water && quillon out 3 2 && cmp out expected.results") ||
  fail "installing into ~/.local as the README says, or running the installed quillon"
step "all checks passed"
