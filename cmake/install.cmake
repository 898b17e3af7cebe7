# Installing, and the Debian package made from the same rules.
#
#   bin/TRNBATCH, bin/lspx-admin
#   lib/trnbatch/          liblspx.so, libcompat.so and classes.reg naming liblspx.so
#                          beside itself; off the linker's default path on purpose
#   libexec/trnbatch/      run-with-password-file, for schedulers
#   share/man/, share/doc/trnbatch/
#
# Every path a program follows is relative to its own folder ($ORIGIN, and compat's
# registry search from the executable's folder), so an installed tree can be moved
# as long as bin/, lib/ and libexec/ move together.

set(TRNBATCH_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/trnbatch)
file(RELATIVE_PATH TRNBATCH_BIN_FROM_LIBEXEC ${CMAKE_INSTALL_FULL_LIBEXECDIR}/trnbatch
     ${CMAKE_INSTALL_FULL_BINDIR})

# The build tree's RUNPATH stays in the build tree: installing replaces it.
set_target_properties(TRNBATCH lspx-admin PROPERTIES
  INSTALL_RPATH "\$ORIGIN/${TRNBATCH_LIBRARY_FROM_BIN}")
set_target_properties(lspx PROPERTIES INSTALL_RPATH "\$ORIGIN")

install(TARGETS TRNBATCH lspx-admin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS compat lspx LIBRARY DESTINATION ${TRNBATCH_LIBRARY_DIR})
install(FILES ${CMAKE_BINARY_DIR}/classes.reg DESTINATION ${TRNBATCH_LIBRARY_DIR})

configure_file(${PROJECT_SOURCE_DIR}/examples/systemd/run-with-password-file.in
               ${CMAKE_BINARY_DIR}/run-with-password-file @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/run-with-password-file DESTINATION ${TRNBATCH_LIBEXEC_DIR})

# The user's README (installed commands and paths), not the developer's.
install(FILES docs/installed-readme.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
install(FILES docs/lspx.md docs/request-files.md docs/scheduling.md cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "*.in" EXCLUDE)

# The Debian package's own revision of this version; cmake/debian/changelog's first
# entry must name both.
set(TRNBATCH_DEBIAN_REVISION 1)
set(TRNBATCH_MAINTAINER "TRNBATCH developers <trnbatch@example.com>" CACHE STRING
    "The Debian package's maintainer: whoever builds and ships the package")

set(changelog_entry "trnbatch (${PROJECT_VERSION}-${TRNBATCH_DEBIAN_REVISION}) ")
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog_top LIMIT_COUNT 1)
string(FIND "${changelog_top}" "${changelog_entry}" changelog_at)
if(NOT changelog_at EQUAL 0)
  message(FATAL_ERROR "cmake/debian/changelog starts with \"${changelog_top}\", not with "
          "\"${changelog_entry}\": add an entry for this version")
endif()
add_custom_command(OUTPUT changelog.Debian.gz
  COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/cmake/debian/changelog' > changelog.Debian.gz"
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME trnbatch)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trnbatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TRNBATCH_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "${TRNBATCH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRNBATCH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs one saved database transfer request unattended")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "\
TRNBATCH runs one saved transfer request between a PC file (CSV,
tab-separated text, HTML) and a system (a SQLite database file or a
PostgreSQL server) through the lspx transfer library, prints an exact
report and exits with a status for schedulers.

Includes lspx-admin, which makes SQLite systems and keeps their profiles
and grants, and a wrapper that reads the password from a file.")
# Every documented setup makes its tables with the sqlite3 shell; psql serves a
# PostgreSQL system's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# liblspx loads libpq only for a PostgreSQL system, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5")
# libcompat.so is the package's own: dpkg-shlibdeps finds it in the staging tree,
# which CPack names after CPACK_PACKAGE_FILE_NAME.
set(CPACK_PACKAGE_FILE_NAME trnbatch-${PROJECT_VERSION}-Linux)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_FILE_NAME}${CPACK_PACKAGING_INSTALL_PREFIX}/${TRNBATCH_LIBRARY_DIR})
# CPack would give the package an ldconfig call for its private library folder.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-without-ldconfig.cmake)
include(CPack)
