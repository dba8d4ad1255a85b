# CPack: a source tarball, and binary packages of the install tree (a
# tarball, a .deb, or a .zip on Windows). scripts/release.sh drives them.
#
# LUMBYTE_INSTALL_ROOT is the library's installation root below the install
# prefix: empty for the tarball and the zip (the archive's top folder is the
# root), lib/<multiarch>/libktlumbyte for the .deb (LUMBYTE_DEBIAN_PACKAGE,
# prefix /usr), so that the relative-path string stays true there while the
# header, the CMake package and the .pc file go where the system's tools
# look.

set(CPACK_PACKAGE_NAME libktlumbyte)
set(CPACK_PACKAGE_VENDOR "libktlumbyte developers")
# Who answers for the packages: set it to a real address when publishing.
set(LUMBYTE_PACKAGE_CONTACT "libktlumbyte developers <maintainers@libktlumbyte.invalid>"
    CACHE STRING "Maintainer of the packages, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${LUMBYTE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "exact, parallel conversion of float32, float64 and uint16 samples to uint8")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

# Archives carry SOURCE_DATE_EPOCH as every file's time, so that two builds
# of one commit give the same bytes; the run-time DLLs beside the Windows
# library lose their debug information.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/CPackStage.cmake")
if(WIN32)
  set(lumbyte_platform win64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_LUMBYTE_STRIP "${CMAKE_STRIP}")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" lumbyte_platform)
  if(LUMBYTE_DEBIAN_PACKAGE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME "libktlumbyte-${PROJECT_VERSION}-${lumbyte_platform}")

# The source tarball: the tree without version control or build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "libktlumbyte-${PROJECT_VERSION}-source")
set(CPACK_SOURCE_IGNORE_FILES  # regular expressions (written verbatim)
    "/\\.git/" "/\\.git$" "/build[^/]*/" "/out/" "/__pycache__/"
    "\\.pyc$" "/\\.pytest_cache/" "\\.egg-info/")

# The .deb: dependencies from dpkg-shlibdeps (libtbb12, the C++ run time),
# Debian's file name, the copyright and changelog Debian's policy asks for.
# The synopsis is the summary above; this is the extended description.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"libktlumbyte turns arrays of float32, float64 or uint16 samples into uint8
samples for display, with exact, documented rounding, in parallel on TBB,
behind a plain C ABI of three functions and three build strings. This
package holds the library, its header, a CMake package and a pkg-config
file.")
if(LUMBYTE_DEBIAN_PACKAGE)
  set(docs "${PROJECT_BINARY_DIR}/debian-docs")
  file(MAKE_DIRECTORY "${docs}")
  # SOURCE_DATE_EPOCH, when set, gives the date, as for the build date.
  string(TIMESTAMP LUMBYTE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in"
                 "${docs}/changelog" @ONLY)
  find_program(LUMBYTE_GZIP gzip REQUIRED)
  # -n: no name or time in the header, so the file is reproducible.
  add_custom_command(OUTPUT "${docs}/changelog.gz"
    COMMAND "${LUMBYTE_GZIP}" -9nkf "${docs}/changelog"
    DEPENDS "${docs}/changelog" VERBATIM)
  add_custom_target(lumbyte_debian_docs ALL DEPENDS "${docs}/changelog.gz")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright"
                "${docs}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libktlumbyte")
endif()

include(CPack)
