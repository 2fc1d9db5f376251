#!/usr/bin/env bash
# Runs the README's first two commands (build and run the example; build and run the test suite)
# verbatim, each as root on a brand-new Debian system (tools/fresh_root.sh, with a clone of the
# committed HEAD). Checks too that the first says the tests are off (that new system has no
# GoogleTest) and that the second ends in the test command .ci/run runs. With --normal-user, the
# second command only, as a user would run it who is not root: its apt-get part as root (with
# sudo, as the README says), then the rest as a new user, in a copy of the clone that the user
# owns. The tests that need what such a user is refused there skip, each saying why.
#   tools/check_fresh_debian.sh [RELEASE] [--normal-user]   RELEASE 12 (the default) or 13; as
#                                           root; logs in build/fresh-debian-RELEASE[-user]/
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:-12}
as_user=0
[[ ${2:-} == --normal-user ]] && as_user=1
logs=build/fresh-debian-$release
if ((as_user)); then logs+=-user; fi
fail() { echo "check_fresh_debian $release: FAILED: $*" >&2; exit 1; }

# The README's code blocks: lines indented by four spaces, the first of them after an empty line.
blocks=()
block=""
after_empty=1
while IFS= read -r line; do
  if [[ $line == "    "* ]] && { [[ -n $block ]] || ((after_empty)); }; then
    block+=${block:+$'\n'}${line#    }
    continue
  fi
  [[ -n $block ]] && blocks+=("$block")
  block=""
  if [[ $line =~ ^[[:space:]]*$ ]]; then after_empty=1; else after_empty=0; fi
done <README.md
[[ -n $block ]] && blocks+=("$block")

((${#blocks[@]} >= 2)) || fail "README.md has fewer than two code blocks"
for i in 0 1; do
  [[ ${blocks[i]} != *$'\n'* ]] || fail "README code block $((i + 1)) is more than one line"
done
test_command=${blocks[1]##*&& }
grep -qxF "$test_command" .ci/run ||
  fail "the README's test command \"$test_command\" is not a line of .ci/run"
[[ -z $(git status --porcelain) ]] ||
  echo "check_fresh_debian $release: note: uncommitted changes are not checked"

mkdir -p "$logs"
if ((as_user)); then
  install_part=${blocks[1]% && "$test_command"}
  [[ $install_part == "apt-get "* ]] || fail "the README's test command does not start with apt-get"
  log=$logs/command-2.log
  echo "check_fresh_debian $release: README command 2 as a normal user: $install_part (as root)," \
    "then $test_command (as the user)"
  start=$SECONDS
  # (Debian 13's base system has no useradd: the package passwd brings it.)
  if ! bash tools/fresh_root.sh "$release" "$install_part &&
      { command -v useradd >/dev/null || apt-get install -y -qq passwd >/dev/null; } &&
      useradd --create-home user &&
      cp -r . ~user/project && chown -R user: ~user/project &&
      su --login user --command 'cd project && $test_command'" >"$log" 2>&1 </dev/null; then
    tail -n 40 "$log" >&2
    fail "README command 2 as a normal user on a new Debian $release (whole output in $log)"
  fi
  echo "check_fresh_debian $release: README command 2 as a normal user passed in" \
    "$((SECONDS - start)) s; skipped: $(grep -c 'Skipped *[0-9.]* sec' "$log") tests"
  exit 0
fi
for i in 0 1; do
  log=$logs/command-$((i + 1)).log
  echo "check_fresh_debian $release: README command $((i + 1)): ${blocks[i]}"
  start=$SECONDS
  if ! bash tools/fresh_root.sh "$release" "${blocks[i]}" >"$log" 2>&1 </dev/null; then
    tail -n 40 "$log" >&2
    fail "README command $((i + 1)) on a new Debian $release (whole output in $log)"
  fi
  echo "check_fresh_debian $release: README command $((i + 1)) passed in $((SECONDS - start)) s"
  if ((i == 0)) && ! grep -q 'tests are off' "$log"; then
    fail "the first command, without GoogleTest, did not say that the tests are off"
  fi
done
