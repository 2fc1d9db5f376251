#!/usr/bin/env bash
# Checks that every C++ file git tracks is laid out as .clang-format says. Prints the files that
# are not, and exits non-zero when there is one. The layout depends on clang-format's version:
# this uses Debian 12's, clang-format 14.
#   tools/check_format.sh          check
#   tools/check_format.sh --fix    rewrite the files in place
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "format check: installing clang-format"
  bash tools/install_packages.sh clang-format >/dev/null ||
    { echo "format check: FAILED: cannot install clang-format" >&2; exit 2; }
  format=$(command -v clang-format-14 || command -v clang-format)
fi
case "$("$format" --version)" in
  *" 14."*) ;;
  *) echo "format check: FAILED: $("$format" --version) is not clang-format 14" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit
fi
bad=()
for file in "${files[@]}"; do
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format check: not as .clang-format says: %s\n' "${bad[@]}" >&2
  echo "format check: FAILED (tools/check_format.sh --fix rewrites them)" >&2
  exit 1
fi
echo "format check: ${#files[@]} files as .clang-format says"
