#!/usr/bin/env bash
# Installs the toolkit into a scratch prefix and uses it the ways a program would: a C program
# through pkg-config (with --static when only the static archive is installed), the same through a
# plain compiler line, a C++ program and a C-only project through find_package(nuvolagl), an
# optional find_package with a dependency missing. Every public header must compile alone as C99
# and as C++17. The README's first program is built and run on a virtual display of its own
# (xvfb-run), its window read back.
# A program with its own pace_frame, sprite and gfxGL fails to link with the static archive.
#   --subproject  a C-only consumer takes the toolkit in with add_subdirectory: only the library comes
#   --shared      the installed shared library exports exactly the public headers' routines and
#                 globals and the kept ABI (cmake/nuvolagl.abi), and binds its calls to its own
#                 routines inside (a program's own pace_frame, sprite, gfxGL are never called)
#   --package     the README's Debian recipe on a copy of the source: dpkg-buildpackage, lintian
#                 --pedantic with no error or warning, the three packages' contents, a C program
#                 built against them unpacked and the unpacked demo finding its data
# usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC CXX "EXTRA_FLAGS" [--subproject] [--shared] [--package]
set -euo pipefail
build=$1 src=$2 cmake=$3 cc=$4 cxx=$5 flags=$6
subproject="" shared="" package=""
for option in "${@:7}"; do
  case $option in
    --subproject) subproject=--subproject ;;
    --shared) shared=--shared ;;
    --package) package=--package ;;
    *) echo "install_test.sh: unknown option $option" >&2; exit 1 ;;
  esac
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
step() { echo "== $*"; }
# A C program linked against a sanitizer build needs the sanitizers' C++ runtime as well.
c_flags=$flags
[ -n "$flags" ] && c_flags="$flags -fsanitize-link-c++-runtime -lstdc++"

step "install into a scratch prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for h in present/present.h fx/scene.h fx/pacer.h fx/transitions.h fx/image.h audio/music.h audio/mp3.h audio/almp3.h audio/sound.h version.h; do
  [ -f "$prefix/include/nuvolagl/$h" ] || { echo "not installed: include/nuvolagl/$h"; exit 1; }
done
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# The static archive alone is linked with what it needs itself (Libs.private, Requires.private),
# as pkg-config --static gives them; the shared library is found where it was installed.
if [ ! -f "$prefix/lib/libnuvolagl.so" ]; then
  pkg-config() { command pkg-config --static "$@"; }
fi
export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
[ "$(pkg-config --modversion nuvolagl)" = "$(sed -n 's/.*NUVOLAGL_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/nuvolagl/version.h")" ] \
  || { echo "the .pc version and the header's version differ"; exit 1; }

step "each public header alone, as C99 and as C++17"
for h in present/present.h fx/scene.h fx/pacer.h fx/transitions.h fx/image.h audio/music.h audio/mp3.h audio/almp3.h audio/sound.h version.h; do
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
  -lnuvolagl -lalleggl -lGLU -lGL -lalleg -lX11 -lmpg123 -lvorbisfile -lvorbis -lopusfile -lopus -logg -lFLAC -lspng -ljpeg -lgif -lz -lstdc++ -lm -Wl,-rpath,"$prefix/lib"
"$scratch/c_plain"

step "C++ through find_package(nuvolagl 0.3)"
"$cmake" -S "$src/tests/install" -B "$scratch/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$c_flags" -DFIRST_PROGRAM="$src/examples/first.c" >/dev/null
"$cmake" --build "$scratch/cpp" >/dev/null
"$scratch/cpp/use_from_cpp"

step "C alone through find_package(nuvolagl 0.3): the caller's X11_ variables kept"
"$cmake" -S "$src/tests/install/c_only" -B "$scratch/c_only" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$c_flags" >/dev/null
"$cmake" --build "$scratch/c_only" >/dev/null
"$scratch/c_only/use_from_c"
if [ -f "$prefix/lib/libnuvolagl.so" ]; then
  [ -x "$scratch/c_only/use_from_c_static" ] || { echo "no nuvolagl::toolkit_static beside the shared library"; exit 1; }
  "$scratch/c_only/use_from_c_static"
fi

step "linked with the static archive, a program's own pace_frame, sprite and gfxGL are duplicate symbols"
# The archive is one relocatable object: a program takes all of it, so its own definition of a
# library name cannot quietly replace the library's.
# shellcheck disable=SC2046,SC2086
if $cc -std=c99 $c_flags "$src/tests/install/own_routines.c" -o "$scratch/own_routines_static" "$prefix/lib/libnuvolagl.a" \
  $(pkg-config --static --cflags --libs nuvolagl) 2>"$scratch/own_routines_static.log"; then
  echo "a program defining pace_frame, sprite and gfxGL linked with the static archive"; exit 1
fi
for name in pace_frame sprite gfxGL; do
  grep -q "multiple definition of \`$name'" "$scratch/own_routines_static.log" \
    || { cat "$scratch/own_routines_static.log"; echo "no duplicate-symbol error for $name"; exit 1; }
done

step "an optional find_package(nuvolagl 0.3) with its dependencies' .pc files missing"
mkdir "$scratch/no-pc"
found=$(PKG_CONFIG_LIBDIR=$scratch/no-pc PKG_CONFIG_PATH="" "$cmake" -S "$src/tests/install/c_only" -B "$scratch/c_only_missing" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" 2>&1) \
  || { echo "$found"; echo "an optional find_package(nuvolagl) with a dependency missing stopped the configure"; exit 1; }
grep -q -F "nuvolagl not found: nuvolagl needs the pkg-config module(s) allegro" <<<"$found" \
  || { echo "$found"; echo "find_package(nuvolagl) did not say which dependency is missing"; exit 1; }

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
for source in "$src"/examples/*.c "$src"/examples/*.cpp; do
  name=$(basename "${source%.*}")
  [ "$name" = common ] && continue
  [ -x "$scratch/examples/ex$name" ] || { echo "example $name was not built from the installed prefix"; exit 1; }
done

if [ "$subproject" = --subproject ]; then
  step "as a subproject of a C-only project: only the library, static"
  "$cmake" -S "$src/tests/install/subproject" -B "$scratch/sub" -DNUVOLAGL_SOURCE_DIR="$src" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$c_flags" >/dev/null
  others=$("$cmake" --build "$scratch/sub" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' \
    | grep -v -x -E 'all|clean|depend|edit_cache|rebuild_cache|install|install/local|install/strip|list_install_components|use_from_c|nuvolagl_objects|nuvolagl_frame_bitmaps|nuvolagl_toolkit|[^ ]+\.(o|i|s)' || true)
  [ -z "$others" ] || { echo "add_subdirectory brought more than the library:"; echo "$others"; exit 1; }
  "$cmake" --build "$scratch/sub" -j2 >/dev/null
  [ -f "$scratch/sub/nuvolagl/libnuvolagl.a" ] || { echo "add_subdirectory did not build the static archive"; exit 1; }
  "$scratch/sub/use_from_c"
  step "as a subproject: its install brings nothing of nuvolagl"
  "$cmake" --install "$scratch/sub" --prefix "$scratch/sub-installed" >/dev/null
  installed=$(find "$scratch/sub-installed" ! -type d 2>/dev/null || true)
  [ -z "$installed" ] || { echo "the consumer's install put in nuvolagl's files:"; echo "$installed"; exit 1; }
fi

if [ "$shared" = --shared ]; then
  library=$prefix/lib/libnuvolagl.so
  # The names the shared library exports, against the functions and extern variables the installed
  # public headers declare (read by ctags, so a routine added to a header is checked without naming it here).
  step "the shared library exports the public routines and globals, nothing else"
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

  # The kept ABI: the same SONAME must export the same names of the same kinds. A new SONAME
  # (a release that breaks the ABI) is told, and the list is then renewed with tools/update-abi.
  step "the exported names are the kept ABI of their SONAME (cmake/nuvolagl.abi)"
  soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  kept_soname=$(sed -n 's/^SONAME //p' "$src/cmake/nuvolagl.abi")
  nm -D --defined-only "$library" | awk '$3 !~ /^(_edata|_end|__bss_start)$/ {print $2, $3}' | sort -k2 >"$scratch/abi-built"
  grep -v -E '^(#|SONAME )' "$src/cmake/nuvolagl.abi" >"$scratch/abi-kept"
  if [ "$soname" = "$kept_soname" ]; then
    if ! diff -u --label "kept ($kept_soname)" --label built "$scratch/abi-kept" "$scratch/abi-built"; then
      echo "the exported names changed under the same SONAME $soname: keep them, or move the SONAME"
      echo "(a new minor version while 0.x) and renew the list with tools/update-abi BUILD_DIR"
      exit 1
    fi
  else
    echo "the SONAME moved from $kept_soname to $soname: renew cmake/nuvolagl.abi with tools/update-abi BUILD_DIR"
  fi

  step "a program's own pace_frame, sprite and gfxGL are never called by the library"
  # shellcheck disable=SC2046
  $cc -std=c99 -Wall -Wextra -Werror "$src/tests/install/own_routines.c" -o "$scratch/own_routines" \
    $(pkg-config --cflags --libs nuvolagl)
  said=$(xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$scratch/own_routines")
  [ "$said" = "own routines never called" ] || { echo "own_routines said: $said"; exit 1; }
fi

if [ "$package" = --package ]; then
  # The README's packaging recipe, its block taken from the README as it is written, run in a copy
  # of the source: what a clone holds (tracked files and new ones, not what .gitignore leaves out).
  step "the README's Debian package recipe on a copy of the source"
  version=$(sed -n 's/.*NUVOLAGL_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/nuvolagl/version.h")
  copy=$scratch/deb/nuvolagl-$version
  mkdir -p "$copy"
  if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$src" ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
      [ -e "$src/$f" ] && printf '%s\0' "$f"; done | tar -C "$src" --null -T - -cf - | tar -C "$copy" -xf -
  else
    tar -C "$src" --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$copy" -xf -
  fi
  recipe=$(awk '/^```sh$/ { block = ""; on = 1; next } on && /^```$/ { if (block ~ /dpkg-buildpackage/) { printf "%s", block; exit } on = 0; next } on { block = block $0 "\n" }' "$src/README.md")
  [ -n "$recipe" ] || { echo "README.md has no sh block with dpkg-buildpackage"; exit 1; }
  # Two jobs, the two processors CTest counts for this test.
  (cd "$copy" && DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}" bash -euo pipefail -c "$recipe") >"$scratch/deb/log" 2>&1 \
    || { tail -40 "$scratch/deb/log"; echo "the README's package recipe failed (lintian's tags above, if it got that far)"; exit 1; }

  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  arch=$(dpkg-architecture -qDEB_HOST_ARCH)
  step "the three packages hold what each should"
  for want in "libnuvolagl0.3 /usr/lib/$multiarch/libnuvolagl.so.0.3" \
    "libnuvolagl-dev /usr/lib/$multiarch/libnuvolagl.so /usr/lib/$multiarch/libnuvolagl.a /usr/lib/$multiarch/pkgconfig/nuvolagl.pc /usr/lib/$multiarch/cmake/nuvolagl/nuvolagl-config.cmake /usr/include/nuvolagl/present/present.h /usr/share/doc/libnuvolagl-dev/examples/first.c /usr/share/doc/libnuvolagl-dev/README.md.gz" \
    "nuvolagl-demo /usr/games/nuvolagl /usr/share/games/nuvolagl/nuvola.dat /usr/share/games/nuvolagl/cielo.bmp /usr/share/man/man6/nuvolagl.6.gz"; do
    set -- $want
    deb=$scratch/deb/${1}_${version}_$arch.deb
    [ -f "$deb" ] || { echo "no package $1 (${deb##*/})"; exit 1; }
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||' >"$scratch/deb/$1.files"
    for file in "${@:2}"; do
      grep -q -x -F "$file" "$scratch/deb/$1.files" || { echo "$1 lacks $file"; exit 1; }
    done
    grep -q "^/usr/share/doc/$1/copyright$" "$scratch/deb/$1.files" || { echo "$1 has no copyright file"; exit 1; }
    dpkg-deb -x "$deb" "$scratch/unpacked"
  done
  if grep -q -E '\.so' "$scratch/deb/nuvolagl-demo.files" || grep -q -E '/usr/(include|games)' "$scratch/deb/libnuvolagl0.3.files"; then
    echo "a file lies in the wrong package"; exit 1
  fi
  dpkg-deb -f "$scratch/deb/nuvolagl-demo_${version}_$arch.deb" Depends | grep -q 'libnuvolagl0\.3 (>= ' \
    || { echo "the demo does not depend on libnuvolagl0.3"; exit 1; }

  step "a C program against the unpacked packages, through their .pc"
  pcdir=$scratch/unpacked/usr/lib/$multiarch/pkgconfig
  # shellcheck disable=SC2046
  $cc -std=c99 -Wall -Wextra -Werror "$src/tests/install/use_from_c.c" -o "$scratch/c_unpacked" \
    $(PKG_CONFIG_PATH=$pcdir command pkg-config --cflags --libs nuvolagl)
  LD_LIBRARY_PATH=$scratch/unpacked/usr/lib/$multiarch "$scratch/c_unpacked"

  step "the unpacked demo finds its data from elsewhere and saves a frame"
  mkdir "$scratch/elsewhere"
  (cd "$scratch/elsewhere" && LD_LIBRARY_PATH=$scratch/unpacked/usr/lib/$multiarch ASAN_OPTIONS=detect_leaks=0 \
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$scratch/unpacked/usr/games/nuvolagl" --frame 40 --shot frame.png) \
    || { echo "the unpacked demo did not show frame 40 with its installed data"; exit 1; }
  [ -s "$scratch/elsewhere/frame.png" ] || { echo "the unpacked demo saved no frame"; exit 1; }
fi

echo "install test: all ways work"
