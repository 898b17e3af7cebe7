# The Windows installer: cmake --build build-windows --target msi makes
# trnbatch-<version>-x64.msi from cmake/msi/trnbatch.wxs with Debian's wixl.
#
# What it installs is first laid out in msi-stage/ as it will be under
# Program Files\TRNBATCH, and wixl runs there: the .wxs names each file by its
# place in that tree. wixl has no Environment element, so the PATH entry is
# imported afterwards as a table of its own with msibuild (Debian's msitools).

find_program(TRNBATCH_WIXL wixl)
find_program(TRNBATCH_MSIBUILD msibuild)
set(msi_file ${CMAKE_BINARY_DIR}/trnbatch-${PROJECT_VERSION}-x64.msi)
if(NOT TRNBATCH_WIXL OR NOT TRNBATCH_MSIBUILD)
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E echo
            "msi: wixl and msibuild are needed (Debian packages wixl and msitools)"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

# The full text of each licence that a shipped copyright file names but does
# not hold: libcsv's LGPL, the MPL of libxlsxwriter's temporary files code and
# OpenSSL's Apache licence (TRNBATCH's own LICENSE).
set(msi_common_licence /usr/share/common-licenses/LGPL-2.1)
set(msi_mpl_licence /usr/share/common-licenses/MPL-2.0)
foreach(licence ${msi_common_licence} ${msi_mpl_licence})
  if(NOT EXISTS ${licence})
    message(FATAL_ERROR "msi: no ${licence} (Debian's base-files) to ship")
  endif()
endforeach()

set(msi_stage ${CMAKE_BINARY_DIR}/msi-stage)
set(msi_docs docs/lspx.md docs/request-files.md docs/scheduling.md)
file(GLOB msi_examples ${PROJECT_SOURCE_DIR}/examples/*.*)
file(GLOB msi_pg_examples ${PROJECT_SOURCE_DIR}/examples/postgresql/*)
list(TRANSFORM msi_docs PREPEND ${PROJECT_SOURCE_DIR}/)

set(msi_licence_copies)
foreach(package IN LISTS TRNBATCH_WINDOWS_DEPS_PACKAGES)
  list(APPEND msi_licence_copies COMMAND ${CMAKE_COMMAND} -E copy
       ${TRNBATCH_WINDOWS_DEPS_${package}}/copyright ${msi_stage}/licences/${package}.txt)
endforeach()

set(msi_wxs ${PROJECT_SOURCE_DIR}/cmake/msi/trnbatch.wxs)
set(msi_environment ${PROJECT_SOURCE_DIR}/cmake/msi/Environment.idt)
add_custom_command(OUTPUT ${msi_file}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${msi_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${msi_stage}/docs
          ${msi_stage}/examples/postgresql ${msi_stage}/licences
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:TRNBATCH> ${msi_stage}/TRNBATCH.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lspx> ${msi_stage}/lspx.dll
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lspx-admin> ${msi_stage}/lspx-admin.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${TRNBATCH_WINDOWS_DEPS_DLLS} ${msi_stage}/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${msi_stage}/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${msi_stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${msi_docs} ${msi_stage}/docs/
  COMMAND ${CMAKE_COMMAND} -E copy ${msi_examples} ${msi_stage}/examples/
  COMMAND ${CMAKE_COMMAND} -E copy ${msi_pg_examples} ${msi_stage}/examples/postgresql/
  ${msi_licence_copies}
  COMMAND ${CMAKE_COMMAND} -E copy ${msi_common_licence} ${msi_stage}/licences/LGPL-2.1.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${msi_mpl_licence} ${msi_stage}/licences/MPL-2.0.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${msi_stage} ${TRNBATCH_WIXL} -a x64 -D Version=${PROJECT_VERSION}
          -D DatabaseTransferClsid=${LSPX_DATABASE_TRANSFER_CLSID}
          -D ProductInfoClsid=${LSPX_PRODUCT_INFO_CLSID} -o ${msi_file}.new ${msi_wxs}
  COMMAND ${TRNBATCH_MSIBUILD} ${msi_file}.new -i ${msi_environment}
  # Under its own name only once whole, so that a failed build leaves none.
  COMMAND ${CMAKE_COMMAND} -E rename ${msi_file}.new ${msi_file}
  DEPENDS TRNBATCH lspx lspx-admin ${msi_wxs} ${msi_environment} ${msi_docs}
          ${msi_examples} ${msi_pg_examples} ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/LICENSE ${TRNBATCH_WINDOWS_DEPS_DLLS}
  COMMENT "Making ${msi_file}"
  VERBATIM)
add_custom_target(msi DEPENDS ${msi_file})
