#!/usr/bin/env bash
# Checks the environment modules that the static archives carry (share/modulefiles/quillon/), as
# a cluster user meets them: on a brand-new Debian 12 (tools/fresh_root.sh) with Lmod, and on
# another with Environment Modules (the two packages conflict), it builds the x86-64 archive,
# unpacks it into /opt, and in a login shell checks that quillon is not found before, and that
# after `module use /opt/<folder>/share/modulefiles` the tool takes its own file (Lmod the .lua
# one, Environment Modules the other), and after `module load quillon` the shell runs the
# unpacked quillon (--version and the example, exactly), `man -w quillon` finds its manual page
# and `man -w ls` still finds the system's; `module unload quillon` takes both away again and
# leaves PATH and MANPATH as they were. Both with MANPATH unset, as a login shell has it, and set. The archives of every architecture hold
# the same module files (tools/check_static_package.sh compares them with the build's).
#   tools/check_modules.sh              (as root; logs in build/modules/)
#   tools/check_modules.sh --inside lmod|environment-modules   (what runs in the new root)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check_modules: FAILED: $*" >&2; exit 1; }

if [[ ${1:-} == --inside ]]; then
  tool=${2:?}
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends cmake make g++ man-db "$tool" >/dev/null
  cmake --preset static -DQUILLON_TESTS=OFF >/dev/null
  cmake --build --preset static >/dev/null
  (cd build/static && cpack -B "$PWD/../package" >/dev/null)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/static/CMakeCache.txt)
  name=quillon-$version-linux-x86_64
  tar -xzf "build/package/$name.tar.gz" -C /opt
  cp -r examples/water /tmp/water
  # The file each tool reads: Lmod the Lua one, Environment Modules the Tcl one.
  file=$version
  if [[ $tool == lmod ]]; then file=$version.lua; fi
  # A login shell, as a job script's: the tool's profile script defines `module`. (A negated
  # command does not stop a `set -e` shell: the checks for absence exit by hand.)
  for manpath in unset /usr/share/man; do
    bash -lc "set -euo pipefail
      if [[ $manpath == unset ]]; then unset MANPATH; else export MANPATH=$manpath; fi
      before=\$(declare -p PATH; declare -p MANPATH 2>/dev/null || echo MANPATH unset)
      type module >/dev/null
      command -v quillon && exit 1
      module use /opt/$name/share/modulefiles
      module avail 2>&1 | grep -F quillon/$version
      module show quillon 2>&1 | grep -F /opt/$name/share/modulefiles/quillon/$file:
      module load quillon
      [[ \$(command -v quillon) == /opt/$name/bin/quillon ]]
      quillon --version | grep -F $version
      man -w quillon | grep -xF /opt/$name/share/man/man1/quillon.1
      man -w ls | grep -F /usr/share/man/man1/ls.1
      cd /tmp/water && quillon out 3 2 && cmp out expected.results
      module unload quillon
      command -v quillon && exit 1
      man -w quillon 2>/dev/null && exit 1
      module unuse /opt/$name/share/modulefiles
      after=\$(declare -p PATH; declare -p MANPATH 2>/dev/null || echo MANPATH unset)
      [[ \$before == \"\$after\" ]] || { echo \"before: \$before\"; echo \"after: \$after\"; exit 1; }
      echo 'check_modules: $tool, MANPATH $manpath: module load quillon works'"
  done
  exit 0
fi

[[ -f tools/fresh_root.sh ]] || fail "tools/fresh_root.sh is missing"
[[ -z $(git status --porcelain) ]] || echo "check_modules: note: uncommitted changes are not checked"
mkdir -p build/modules
for tool in lmod environment-modules; do
  log=build/modules/$tool.log
  start=$SECONDS
  bash tools/fresh_root.sh 12 "bash tools/check_modules.sh --inside $tool" >"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    fail "$tool on a new Debian 12 (whole output in $log)"
  }
  echo "check_modules: $tool passed in $((SECONDS - start)) s"
done
