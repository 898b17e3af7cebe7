# Run by CPack after it has made the .deb (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package whose shared libraries sit anywhere under /usr/lib a
# postinst and a postrm that only call ldconfig. Ours sit in /usr/lib/trnbatch, off
# the linker's path on purpose, where ldconfig has nothing to do; and CPack has no
# setting to leave the scripts out. So they are taken out here, after checking that
# they hold nothing else, and the package is built again from the same tree.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed")
  endif()
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(STRINGS "${path}" lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(NOT (line STREQUAL "" OR line MATCHES "^#" OR line STREQUAL "set -e" OR
              line MATCHES "^if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then$" OR
              line STREQUAL "ldconfig" OR line STREQUAL "fi"))
        message(FATAL_ERROR "${script} of ${package} does more than call ldconfig: ${line}")
      endif()
    endforeach()
    file(REMOVE "${path}")
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
