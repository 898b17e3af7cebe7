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

install(FILES README.md docs/lspx.md docs/request-files.md docs/scheduling.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "*.in" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trnbatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TRNBATCH developers <trnbatch@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs one saved database transfer request unattended")
set(CPACK_PACKAGE_DESCRIPTION
    "TRNBATCH runs one saved transfer request between a PC file (CSV, tab-separated text, HTML) and a system (a SQLite database file or a PostgreSQL server) through the lspx transfer library, prints an exact report and exits with a status for schedulers. Includes lspx-admin, which makes systems and keeps their profiles.")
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
include(CPack)
