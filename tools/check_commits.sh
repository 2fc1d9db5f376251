#!/usr/bin/env bash
# Checks the subjects of the commits since 88a914d (where the rule starts; the older history stays
# as it was written): at most 72 characters, with the detail in the body. Exits non-zero and names
# each commit whose subject is longer. In a clone without that commit (a shallow one), only HEAD's
# subject is checked.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
start=88a914d
if git cat-file -e "$start^{commit}" 2>/dev/null; then
  range=("$start^..HEAD")
else
  range=(-1 HEAD)
fi
long=$(git log --format='%h %s' "${range[@]}" | awk 'length($0) - index($0, " ") > 72')
if [ -n "$long" ]; then
  echo "commit subjects over 72 characters:" >&2
  echo "$long" >&2
  exit 1
fi
echo "commit subjects: $(git rev-list --count "${range[@]}") checked, none over 72 characters"
