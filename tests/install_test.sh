#!/usr/bin/env bash
# Installs the toolkit into a scratch prefix and uses it the three ways a program would: a C
# program through pkg-config, the same through a plain compiler line, a C++ program through
# find_package(nuvolagl). Every public header must compile alone as C99 and as C++17. With
# --subproject it also builds a consumer that takes the toolkit in with add_subdirectory and checks
# that nothing but the library comes with it; with --shared it makes a shared build for Debian's
# layout, checks that it exports exactly the routines and globals the public headers declare, stages
# its install with DESTDIR, packages it as a .deb and builds the C program against both. The
# README's first program is built both ways and run on a virtual display of its own (xvfb-run),
# its window read back.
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
[ -n "$flags" ] && c_flags="$flags -fsanitize-link-c++-runtime -lstdc++"

step "install into a scratch prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for h in present/present.h fx/scene.h fx/pacer.h fx/transitions.h fx/image.h audio/music.h audio/mp3.h audio/almp3.h audio/sound.h version.h; do
  [ -f "$prefix/include/nuvolagl/$h" ] || { echo "not installed: include/nuvolagl/$h"; exit 1; }
done
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# A static library is linked with what it needs itself (Libs.private, Requires.private), as
# pkg-config --static gives them; a shared build is found where it was installed.
if [ -f "$prefix/lib/libnuvolagl_toolkit.a" ]; then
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
  -lnuvolagl_toolkit -lalleggl -lGLU -lGL -lalleg -lX11 -lmpg123 -lvorbisfile -lvorbis -lopusfile -lopus -logg -lFLAC -lspng -ljpeg -lgif -lz -lstdc++ -lm -Wl,-rpath,"$prefix/lib"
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
for source in "$src"/examples/*.c "$src"/examples/*.cpp; do
  name=$(basename "${source%.*}")
  [ "$name" = common ] && continue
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
  step "as a subproject: its install brings nothing of nuvolagl"
  "$cmake" --install "$scratch/sub" --prefix "$scratch/sub-installed" >/dev/null
  installed=$(find "$scratch/sub-installed" ! -type d 2>/dev/null || true)
  [ -z "$installed" ] || { echo "the consumer's install put in nuvolagl's files:"; echo "$installed"; exit 1; }
fi
# A shared build for Debian's layout (prefix /usr, the multiarch library directory), as a
# distribution would make it: only what is installed is built.
multiarch=$("$cc" -print-multiarch 2>/dev/null || true)
[ -n "$multiarch" ] || multiarch=$(uname -m)-linux-gnu
debian_libdir=lib/$multiarch
build_shared_for_debian() {
  step "a shared build for prefix /usr and $debian_libdir"
  "$cmake" -S "$src" -B "$scratch/shared" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$debian_libdir" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  "$cmake" --build "$scratch/shared" --target nuvolagl_toolkit nuvolagl assets manual_page -j2 >/dev/null
}

# The names the shared library exports, against the functions and extern variables the installed
# public headers declare (read by ctags, so a routine added to a header is checked without naming it here).
shared_exports_are_the_public_routines() {
  step "the shared library exports the public routines and globals, nothing else"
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

# Builds and runs the C program against the tree under root (a staged install or an unpacked
# package) with one pkg-config line, the shared library found there.
c_program_against() {
  local root=$1 what=$2 pcdir=$1/usr/$debian_libdir/pkgconfig
  [ -f "$pcdir/nuvolagl.pc" ] || { echo "$what: no $debian_libdir/pkgconfig/nuvolagl.pc"; exit 1; }
  # shellcheck disable=SC2046
  $cc -std=c99 -Wall -Wextra -Werror "$src/tests/install/use_from_c.c" -o "$scratch/c_$what" \
    $(PKG_CONFIG_PATH=$pcdir command pkg-config --cflags --libs nuvolagl)
  LD_LIBRARY_PATH=$root/usr/$debian_libdir "$scratch/c_$what"
}

staged_debian_layout_install() {
  step "staged with DESTDIR in Debian's layout, used through its .pc"
  DESTDIR=$scratch/stage "$cmake" --install "$scratch/shared" >/dev/null
  c_program_against "$scratch/stage" staged
}

# The Debian package: what it holds is what the staged install holds; it passes lintian without
# errors (warnings are shown), and a C program builds against it unpacked.
debian_package() {
  step "the Debian package (cpack -G DEB)"
  (cd "$scratch/shared" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$scratch"/shared/nuvolagl_*.deb)
  (cd "$scratch/stage" && find . ! -type d | sed 's|^\.||' | sort) >"$scratch/staged-files"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||' | sort >"$scratch/packaged-files"
  diff -u --label staged --label packaged "$scratch/staged-files" "$scratch/packaged-files" \
    || { echo "the package does not hold what the install does"; exit 1; }
  for file in /usr/$debian_libdir/libnuvolagl_toolkit.so /usr/$debian_libdir/pkgconfig/nuvolagl.pc \
    /usr/include/nuvolagl/present/present.h /usr/bin/nuvolagl /usr/share/nuvolagl/nuvola.dat \
    /usr/share/nuvolagl/cielo.bmp /usr/share/man/man6/nuvolagl.6.gz /usr/share/doc/nuvolagl/copyright; do
    grep -q -x "$file" "$scratch/packaged-files" || { echo "the package lacks $file"; exit 1; }
  done
  dpkg-deb -f "$deb" Depends | grep -q liballegro4.4 || { echo "no dependency on Allegro's library package"; exit 1; }
  lintian --fail-on error --tag-display-limit 0 "$deb" || { echo "lintian found errors in the package"; exit 1; }
  dpkg-deb -x "$deb" "$scratch/unpacked"
  c_program_against "$scratch/unpacked" unpacked
  LD_LIBRARY_PATH="$scratch/unpacked/usr/$debian_libdir" "$scratch/unpacked/usr/bin/nuvolagl" --help | grep -q -F "$scratch/unpacked/usr/bin/../share/nuvolagl" \
    || { echo "the unpacked demo does not name where its assets are"; exit 1; }
}

if [ "$shared" = --shared ]; then
  build_shared_for_debian
  shared_exports_are_the_public_routines
  staged_debian_layout_install
  debian_package
fi

echo "install test: all ways work"
