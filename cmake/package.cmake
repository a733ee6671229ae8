# A Debian package of everything installed (cpack -G DEB in the build directory): the library,
# its headers, CMake package and .pc, and the demo with its assets and manual page. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr so that the library goes to Debian's multiarch directory.
set(CPACK_PACKAGE_NAME nuvolagl)
set(CPACK_PACKAGE_VENDOR "nuvolagl developers")
set(CPACK_PACKAGE_CONTACT "nuvolagl developers <nuvolagl@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "software-drawn frames shown through OpenGL, for Allegro 4 games")
set(CPACK_PACKAGE_DESCRIPTION "The nuvolagl toolkit draws every frame in software into a 640x480
memory bitmap and shows it through OpenGL as one textured quad. It has
sprite, collision, scrolling plane, frame pacer, screen transition and
MP3 music routines for Allegro 4 programs, callable from C and C++.
The package holds the library, its headers, CMake package and
pkg-config file, and the nuvolagl demo.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries load, as dpkg-shlibdeps names their packages; and the development
# packages whose headers the public headers include and whose .pc files nuvolagl.pc requires.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "liballegro4-dev, liballeggl4-dev, libmpg123-dev, libvorbis-dev, libflac-dev, libopusfile-dev, libspng-dev, libjpeg62-turbo-dev, libgif-dev, zlib1g-dev, libx11-dev, libgl-dev, pkg-config")
set(CPACK_STRIP_FILES ON)
# The shared library is registered through dpkg's ldconfig trigger.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
include(CPack)
