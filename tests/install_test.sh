#!/usr/bin/env bash
# Installs the toolkit into a scratch prefix and uses it the three ways a program would: a C
# program through pkg-config, the same through a plain compiler line, a C++ program through
# find_package(nuvolagl). Every public header must compile alone as C99 and as C++17. With
# --subproject it also builds a consumer that takes the toolkit in with add_subdirectory and checks
# that nothing but the library comes with it; with --shared it builds the toolkit as a shared
# library and checks that it exports exactly the routines and globals the public headers declare.
# The README's first program is built both ways and run on a virtual display of its own
# (xvfb-run), its window read back.
# usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC CXX "EXTRA_FLAGS" [--subproject] [--shared]
set -euo pipefail
build=$1 src=$2 cmake=$3 cc=$4 cxx=$5 flags=$6
subproject="" shared=""
for option in "${@:7}"; do
  case $option in
    --subproject) subproject=--subproject ;;
    --shared) shared=--shared ;;
    *) echo "install_test.sh: unknown option $option" >&2; exit 1 ;;
  esac
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
step() { echo "== $*"; }
# A C program linked against a sanitizer build needs the sanitizers' C++ runtime as well.
c_flags=$flags
[ -n "$flags" ] && c_flags="$flags -fsanitize-link-c++-runtime"

step "install into a scratch prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for h in present/present.h fx/scene.h fx/pacer.h fx/transitions.h fx/image.h audio/mp3.h audio/almp3.h version.h; do
  [ -f "$prefix/include/nuvolagl/$h" ] || { echo "not installed: include/nuvolagl/$h"; exit 1; }
done
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# A shared build is found where it was installed, as a user would set it up.
export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
[ "$(pkg-config --modversion nuvolagl)" = "$(sed -n 's/.*NUVOLAGL_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/nuvolagl/version.h")" ] \
  || { echo "the .pc version and the header's version differ"; exit 1; }

step "each public header alone, as C99 and as C++17"
for h in present/present.h fx/scene.h fx/pacer.h fx/transitions.h fx/image.h audio/mp3.h audio/almp3.h version.h; do
  printf "#include <nuvolagl/%s>\nint header_check;\n" "$h" | $cc -std=c99 -Wall -Wextra -Werror -pedantic-errors -Wno-long-long -fsyntax-only -x c - $(pkg-config --cflags nuvolagl) \
    || { echo "$h does not compile as C99"; exit 1; }
  printf "#include <nuvolagl/%s>\nint header_check;\n" "$h" | $cxx -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ - $(pkg-config --cflags nuvolagl) \
    || { echo "$h does not compile as C++17"; exit 1; }
done

step "C through pkg-config"
# shellcheck disable=SC2046,SC2086
$cc -std=c99 -Wall -Wextra -Werror $c_flags "$src/tests/install/use_from_c.c" -o "$scratch/c_pkgconfig" \
  $(pkg-config --cflags --libs nuvolagl)
"$scratch/c_pkgconfig"

step "C through a plain compiler line"
# shellcheck disable=SC2086
$cc -std=c99 $c_flags "$src/tests/install/use_from_c.c" -o "$scratch/c_plain" -I "$prefix/include" -L "$prefix/lib" \
  -lnuvolagl_toolkit -lalleggl -lGLU -lGL -lalleg -lmpg123 -lstdc++ -lm -Wl,-rpath,"$prefix/lib"
"$scratch/c_plain"

step "C++ through find_package(nuvolagl 0.2)"
"$cmake" -S "$src/tests/install" -B "$scratch/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$c_flags" -DFIRST_PROGRAM="$src/examples/first.c" >/dev/null
"$cmake" --build "$scratch/cpp" >/dev/null
"$scratch/cpp/use_from_cpp"

step "the README's first program through pkg-config and find_package, its window under Xvfb"
# shellcheck disable=SC2046,SC2086
$cc -std=c99 -Wall -Wextra -Werror $c_flags "$src/examples/first.c" -o "$scratch/first_pkgconfig" \
  $(pkg-config --cflags --libs nuvolagl)
$cc -std=c99 -Wall -Wextra -Werror "$src/tests/install/window_pixel.c" -o "$scratch/window_pixel" -lX11
for first in "$scratch/first_pkgconfig" "$scratch/cpp/first"; do
  # The background at the window's far corner, the sprite on the first frame: the frame fills the window.
  for point in "799 599 1e3c78" "120 300 fac828"; do
    set -- $point
    shown=$(ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
      "$scratch/window_pixel" first "$1" "$2" "$first")
    [ "$shown" = "$3" ] || { echo "$first shows $shown at ($1, $2), not $3"; exit 1; }
  done
done

step "every example against the installed prefix"
"$cmake" -S "$src/examples" -B "$scratch/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$c_flags" >/dev/null
"$cmake" --build "$scratch/examples" -j2 >/dev/null
for name in collision plane transitions pacer music first; do
  [ -x "$scratch/examples/ex$name" ] || { echo "example $name was not built from the installed prefix"; exit 1; }
done

if [ "$subproject" = --subproject ]; then
  step "as a subproject: only the library"
  "$cmake" -S "$src/tests/install/subproject" -B "$scratch/sub" -DNUVOLAGL_SOURCE_DIR="$src" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  others=$("$cmake" --build "$scratch/sub" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' \
    | grep -v -x -E 'all|clean|depend|edit_cache|rebuild_cache|install|install/local|install/strip|list_install_components|use_from_cpp|nuvolagl_toolkit|[^ ]+\.(o|i|s)' || true)
  [ -z "$others" ] || { echo "add_subdirectory brought more than the library:"; echo "$others"; exit 1; }
  "$cmake" --build "$scratch/sub" -j2 >/dev/null
  "$scratch/sub/use_from_cpp"
fi
# The names a shared build exports, against the functions and extern variables the installed public
# headers declare (read by ctags, so a routine added to a header is checked without naming it here).
shared_exports_are_the_public_routines() {
  step "the shared library exports the public routines and globals, nothing else"
  "$cmake" -S "$src" -B "$scratch/shared" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  "$cmake" --build "$scratch/shared" --target nuvolagl_toolkit -j2 >/dev/null
  local library=$scratch/shared/libnuvolagl_toolkit.so
  # The linker's own markers of the data segment's ends are in every shared object.
  nm -D --defined-only "$library" | awk '{print $3}' | grep -v -x -E '_edata|_end|__bss_start' \
    | sort -u >"$scratch/exported"
  find "$prefix/include/nuvolagl" -name '*.h' -print0 | sort -z \
    | xargs -0 ctags -x --_xformat='%N' --language-force=C --kinds-C=px -D 'NUVOLAGL_API=' -o - \
    | sort -u >"$scratch/declared"
  [ -s "$scratch/declared" ] || { echo "no routine found in the installed headers"; exit 1; }
  if ! diff -u --label declared --label exported "$scratch/declared" "$scratch/exported"; then
    echo "the shared library's exports differ from the public headers' routines and globals"
    echo "(+ exported but not public: hide it; - public but not exported: mark it NUVOLAGL_API)"
    exit 1
  fi
}
if [ "$shared" = --shared ]; then shared_exports_are_the_public_routines; fi

echo "install test: all ways work"
