# shellcheck shell=bash
# Sourced by the build scripts after scripts/install-deps: compile through ccache when it is
# installed. Paths are taken relative to the source tree and the build folder's own path is
# left out of the key, so that another clone of the tree (a CI run in another folder, a second
# work tree) reuses what this one compiled. Build folders configured before keep their setting.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=1
fi
