# Binary packages: `cpack -G DEB` in the build directory makes a Debian
# package of the two programs (d88unpack and d88pack), their manual pages,
# the licence and the changelog, installed under /usr. lintian reports no
# error or warning on it (.ci/run checks). In a Windows build, `cpack -G ZIP`
# makes d88unpack-VERSION-win64.zip of the two programs, the README, the
# licence, the sample image and the examples.

if(WIN32)
  set(CPACK_PACKAGE_NAME d88unpack)
  set(CPACK_PACKAGE_VENDOR "d88unpack developers")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_FILE_NAME "d88unpack-${PROJECT_VERSION}-win64")
  include(CPack)
  return()
endif()

# A placeholder on a reserved domain: lintian refuses a host such as localhost.
set(D88UNPACK_MAINTAINER "d88unpack developers <d88unpack@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME d88unpack)
set(CPACK_PACKAGE_VENDOR "d88unpack developers")
set(CPACK_PACKAGE_CONTACT "${D88UNPACK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack the files of the title's floppy disks from D88 images")
set(CPACK_PACKAGE_DESCRIPTION
    "d88unpack reads D88 disk image files, which may hold several disk images back\n"
    "to back, and writes out every file of the title's 2D (PC-88, X1) and 2HD\n"
    "(PC-98) disks, byte for byte, in one numbered directory per image. It lists\n"
    "each disk's files, can check a dump without writing anything, keeps going on\n"
    "damaged images and never writes outside its output directory. d88pack puts\n"
    "edited files (a translation, say) back into a copy of the image, each into\n"
    "its own sectors or free ones, and writes nothing unless every file fits.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # d88unpack_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${D88UNPACK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binary when the tools for it are there
# (dpkg-shlibdeps from dpkg-dev, and file); otherwise they are named here.
find_program(D88UNPACK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(D88UNPACK_FILE file)
if(D88UNPACK_DPKG_SHLIBDEPS AND D88UNPACK_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# Debian ships manual pages and changelogs compressed, the licence as
# usr/share/doc/PACKAGE/copyright and programs without the .comment and .note
# sections; the package's staging tree, made by `cmake --install`, is brought
# into that shape. The version has no Debian revision, so the package is
# native and its changelog is changelog.gz (lintian warns on
# changelog.Debian.gz in a native package).
find_program(D88UNPACK_GZIP gzip)
if(NOT D88UNPACK_GZIP)
  message(STATUS "gzip not found: the Debian package gets no compressed manual page or changelog")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)
set(CPACK_D88UNPACK_GZIP ${D88UNPACK_GZIP})
set(CPACK_D88UNPACK_STRIP ${CMAKE_STRIP})
set(CPACK_D88UNPACK_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_D88UNPACK_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog)

include(CPack)
