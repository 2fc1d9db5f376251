#!/usr/bin/env bash
# Checks the application manifest of a quillon.exe: its only resource is the manifest, as resource
# 1 of type 24 (what the loader reads); the manifest is the one the build made from
# packaging/windows/quillon.exe.manifest.in; and its XML, its elements all closed, declares the
# program long-path aware and made for Windows 7, 8, 8.1 and 10/11, run as the user who starts it.
#   tools/check_windows_manifest.sh QUILLON_EXE RESOURCE_COMPILER BUILT_MANIFEST
# (tools/check_windows_package.sh runs it on the packed program, and the Windows build's tests on
# the built one.)
set -euo pipefail
fail() { echo "check_windows_manifest: FAILED: $*" >&2; exit 1; }
[[ $# -eq 3 ]] || { echo "usage: $0 QUILLON_EXE RESOURCE_COMPILER BUILT_MANIFEST" >&2; exit 2; }
exe=$1
windres=$2
built=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The resources as the resource compiler writes them back out: for each, a comment, its language,
# "NAME TYPE" and, between BEGIN and END, its data as strings, one for each line of the manifest.
"$windres" -i "$exe" -O rc >"$work/resources.rc" || fail "no resources could be read from $exe"
awk '/^BEGIN$/ { print previous } { previous = $0 }' "$work/resources.rc" >"$work/heads"
[[ $(cat "$work/heads") == "1 24 /* RT_MANIFEST */" ]] ||
  fail "the resources are not the manifest alone as 1 24 (RT_MANIFEST): $(cat "$work/heads")"
sed -n '/^1 24 /,/^END/p' "$work/resources.rc" | sed -n 's/^  "\(.*\)"$/\1/p' |
  sed -e 's/""/"/g' -e 's/\\n$//' >"$work/manifest"
cmp -s "$work/manifest" "$built" ||
  fail "the embedded manifest is not $built: $(diff "$built" "$work/manifest" | head -5)"

# Each element as its path from the root with its attributes, and each text as path=text; an end
# tag that closes anything but the element open, or an element left open, fails.
awk '
  { text = text $0 " " }
  END {
    depth = 0
    path = ""
    while ((start = index(text, "<")) > 0) {
      content = substr(text, 1, start - 1)
      gsub(/^[ \t]+|[ \t]+$/, "", content)
      if (content != "") print path "=" content
      text = substr(text, start)
      if (substr(text, 1, 4) == "<!--") { text = substr(text, index(text, "-->") + 3); continue }
      end_at = index(text, ">")
      tag = substr(text, 2, end_at - 2)
      text = substr(text, end_at + 1)
      if (substr(tag, 1, 1) == "?") continue
      if (substr(tag, 1, 1) == "/") {
        if (depth == 0 || substr(tag, 2) != names[depth]) { print "unbalanced: </" substr(tag, 2) ">"; exit 1 }
        path = substr(path, 1, length(path) - length(names[depth]) - 1)
        depth--
        continue
      }
      empty = substr(tag, length(tag)) == "/"
      if (empty) tag = substr(tag, 1, length(tag) - 1)
      gsub(/[ \t]+/, " ", tag)
      sub(/ $/, "", tag)
      name = tag
      sub(/ .*/, "", name)
      print path "/" tag
      if (!empty) { names[++depth] = name; path = path "/" name }
    }
    if (depth != 0) { print "unbalanced: <" names[depth] "> left open"; exit 1 }
  }' "$work/manifest" >"$work/elements" || fail "the manifest's XML: $(tail -1 "$work/elements")"

has() { grep -qxF -- "$1" "$work/elements" || fail "the manifest has no $1"; }
has '/assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"'
has '/assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel level="asInvoker" uiAccess="false"'
has '/assembly/compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"'
grep -F '/assembly/compatibility/application/supportedOS ' "$work/elements" >"$work/systems" || true
diff - "$work/systems" <<'SYSTEMS' || fail "the supported systems are not Windows 7, 8, 8.1 and 10/11 (above)"
/assembly/compatibility/application/supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
/assembly/compatibility/application/supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
/assembly/compatibility/application/supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
/assembly/compatibility/application/supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SYSTEMS
has '/assembly/application xmlns="urn:schemas-microsoft-com:asm.v3"'
has '/assembly/application/windowsSettings xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings"'
has '/assembly/application/windowsSettings/ws2:longPathAware=true'
echo "check_windows_manifest: $exe: the manifest is in, long-path aware, Windows 7 to 11"
