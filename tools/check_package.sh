#!/usr/bin/env bash
# Follows the README's three lines that build and install the Debian package, verbatim, on a
# brand-new Debian system (tools/fresh_root.sh, with a clone of the committed HEAD), and checks the
# package there: lintian (installed only after the README's build lines, which must not need
# anything it brings) reports no error and no warning; the program is hardened and stripped; the
# README's apt-get line installs it; the installed program answers --version, converts the
# bundled example exactly and passes the smoke test (tests/smoke); the manual page, copyright and changelog are in place; apt-get remove
# leaves none of its files.
#   tools/check_package.sh [RELEASE]   RELEASE 12 (the default) or 13; as root. In the new system
#                                      it runs itself with --inside.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1-} != --inside ]]; then
  release=${1:-12}
  start=$SECONDS
  bash tools/fresh_root.sh "$release" 'bash tools/check_package.sh --inside' </dev/null
  echo "check_package $release: passed in $((SECONDS - start)) s"
  exit 0
fi

fail() { echo "check_package: FAILED: $*" >&2; exit 1; }
step() { echo "check_package: $*"; }
work=$(mktemp -d)

# The code block under the heading "## Installing the package": the two lines that build the
# package, then the line that installs it.
mapfile -t lines < <(awk '/^## Installing the package$/ { found = 1; next }
  found && /^    / { print substr($0, 5); block = 1; next }
  found && block { exit }' README.md)
((${#lines[@]} == 3)) || fail "README.md: the package block has ${#lines[@]} lines, not 3"
for i in 0 1; do
  step "README package line $((i + 1)): ${lines[i]}"
  bash -c "${lines[i]}" >"$work/line-$((i + 1)).log" 2>&1 </dev/null ||
    { tail -n 40 "$work/line-$((i + 1)).log" >&2; fail "README package line $((i + 1))"; }
done
grep -E '^-- Package (build|link) flags' "$work/line-2.log"

step "installing lintian"
{ apt-get install -y --no-install-recommends lintian; } >"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log" >&2; fail "apt-get install lintian"; }
if grep -qE -- '-Werror( |$)' build/package/CMakeFiles/quillon*.dir/flags.make; then
  fail "the package is built with -Werror"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
deb=build/package/quillon_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb"
dpkg-deb --info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libgcc-s1; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends ($depends) lacks $library"
done

step "lintian"
status=0
lintian --display-info --display-experimental --pedantic --show-overrides "$deb" \
  >"$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
if grep -qE '^[EW]: ' "$work/lintian.txt"; then fail "lintian reports errors or warnings"; fi
((status == 0)) || fail "lintian exits with $status"

step "the packed program: hardened, stripped, with its build id"
dpkg-deb --extract "$deb" "$work/tree"
program=$work/tree/usr/bin/quillon
readelf -hW "$program" >"$work/header"
readelf -lW "$program" >"$work/segments"
readelf -dW "$program" >"$work/dynamic"
readelf --dyn-syms -W "$program" >"$work/symbols"
readelf -SW "$program" >"$work/sections"
readelf -nW "$program" >"$work/notes"
while IFS='|' read -r what file pattern; do
  grep -qE "$pattern" "$work/$file" || fail "the packed program: $what"
done <<'EOF'
is position-independent|header|Type: +DYN
has a read-only relocation segment|segments|GNU_RELRO
binds every symbol at start|dynamic|FLAGS_1.*NOW
has the stack protector|symbols|__stack_chk_fail
has fortified calls|symbols|__[a-z_]+_chk@
keeps its build id|notes|Build ID: [0-9a-f]+
EOF
if grep -qE '\.symtab|\.comment|\.debug' "$work/sections"; then
  fail "the packed program is not stripped"
fi

list_files() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /root \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \) -prune \
    -o -print | sort
}
list_files >"$work/before"

step "README package line 3: ${lines[2]}"
[[ ${lines[2]} == *" ./$deb" ]] || fail "README package line 3 does not install ./$deb"
bash -c "${lines[2]}" >"$work/install.log" 2>&1 </dev/null ||
  { cat "$work/install.log" >&2; fail "README package line 3"; }
[[ $(command -v quillon) == /usr/bin/quillon ]] || fail "quillon is not /usr/bin/quillon"
answer=$(quillon --version) || fail "quillon --version exits with $?"
[[ $answer == *"$version"* ]] || fail "quillon --version says \"$answer\", not $version"
echo "$answer"
cp -r examples/water "$work/water"
(cd "$work/water" && quillon out 3 2) || fail "quillon out 3 2 on the example exits with $?"
cmp "$work/water/out" examples/water/expected.results || fail "the example's results differ"
step "the smoke test against /usr/bin/quillon"
sh tests/smoke/run.sh /usr/bin/quillon || fail "the smoke test (above)"

# gzip -9n: no name, no time, the maximum-compression flag.
for page in /usr/share/man/man1/quillon.1.gz /usr/share/doc/quillon/changelog.gz; do
  [[ $(od -An -tx1 -N10 "$page" | tr -d ' \n') == 1f8b0800000000000203 ]] ||
    fail "$page is not compressed with gzip -9n"
done
zcat /usr/share/man/man1/quillon.1.gz | cmp - quillon.1 || fail "the installed manual page differs"
zcat /usr/share/doc/quillon/changelog.gz >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
  fail "the changelog's newest entry is not $version"
copyright=/usr/share/doc/quillon/copyright
[[ $(head -n 1 $copyright) == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "$copyright is not in the machine-readable format"
grep -qx 'License: Expat' $copyright || fail "$copyright does not name the licence"
diff <(sed -n '/^License: Expat$/,$p' $copyright | tail -n +2 | sed 's/^ //; s/^\.$//') \
  <(sed -n '/^Permission/,$p' LICENSE) || fail "$copyright does not hold the text of LICENSE"

step "apt-get remove quillon"
apt-get remove -y quillon >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log" >&2; fail "apt-get remove"; }
list_files >"$work/after"
diff "$work/before" "$work/after" || fail "apt-get remove left or changed files (above)"
step "all checks passed"
