# The Windows build's third-party libraries, as scripts/build-windows-deps.sh
# leaves them in its cache: -DTRNBATCH_WINDOWS_DEPS=CACHE-DIR. Its selected.txt
# names the folder of each source package, "<package> <folder>" a line.
#
#   windeps::sqlite3  static
#   windeps::sodium   static (SODIUM_STATIC for its headers)
#   windeps::csv      libcsv-3.dll, LGPL: shipped as a DLL of its own
#   windeps::pq       libpq.dll, with OpenSSL linked into it
#   windeps::ssl, windeps::crypto  static OpenSSL, with its Windows libraries
#   windeps::zlib, windeps::expat (XML_STATIC), windeps::zip (its zipconf.h says static),
#   windeps::xlsxwriter  static, the spreadsheet files' libraries
#
# TRNBATCH_WINDOWS_DEPS_DLLS lists the DLLs to ship beside the program.

if(NOT EXISTS "${TRNBATCH_WINDOWS_DEPS}/selected.txt")
  message(FATAL_ERROR "TRNBATCH_WINDOWS_DEPS: no selected.txt in ${TRNBATCH_WINDOWS_DEPS}; "
                      "run scripts/build-windows-deps.sh first")
endif()
file(STRINGS "${TRNBATCH_WINDOWS_DEPS}/selected.txt" _windeps_lines)
foreach(_line IN LISTS _windeps_lines)
  if(_line MATCHES "^([a-z0-9.+-]+) ([A-Za-z0-9.+~_-]+)$")
    set(_windeps_${CMAKE_MATCH_1} "${TRNBATCH_WINDOWS_DEPS}/${CMAKE_MATCH_2}")
  endif()
endforeach()
foreach(_package sqlite3 libsodium libcsv openssl postgresql-15 zlib expat libzip libxlsxwriter)
  if(NOT IS_DIRECTORY "${_windeps_${_package}}")
    message(FATAL_ERROR "TRNBATCH_WINDOWS_DEPS: no folder for ${_package}")
  endif()
endforeach()

function(_windeps_static target folder library)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${folder}/lib/${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${folder}/include")
endfunction()

function(_windeps_dll target folder dll implib)
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${folder}/bin/${dll}"
    IMPORTED_IMPLIB "${folder}/lib/${implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${folder}/include")
endfunction()

_windeps_static(windeps::sqlite3 "${_windeps_sqlite3}" libsqlite3.a)
_windeps_static(windeps::sodium "${_windeps_libsodium}" libsodium.a)
set_property(TARGET windeps::sodium PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
set_property(TARGET windeps::sodium PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
_windeps_static(windeps::crypto "${_windeps_openssl}" libcrypto.a)
set_property(TARGET windeps::crypto PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 gdi32 crypt32)
_windeps_static(windeps::ssl "${_windeps_openssl}" libssl.a)
set_property(TARGET windeps::ssl PROPERTY INTERFACE_LINK_LIBRARIES windeps::crypto)
_windeps_static(windeps::zlib "${_windeps_zlib}" libz.a)
_windeps_static(windeps::expat "${_windeps_expat}" libexpat.a)
set_property(TARGET windeps::expat PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
_windeps_static(windeps::zip "${_windeps_libzip}" libzip.a)
set_property(TARGET windeps::zip PROPERTY INTERFACE_LINK_LIBRARIES windeps::zlib advapi32)
_windeps_static(windeps::xlsxwriter "${_windeps_libxlsxwriter}" libxlsxwriter.a)
set_property(TARGET windeps::xlsxwriter PROPERTY INTERFACE_LINK_LIBRARIES windeps::zlib)
_windeps_dll(windeps::csv "${_windeps_libcsv}" libcsv-3.dll libcsv.dll.a)
_windeps_dll(windeps::pq "${_windeps_postgresql-15}" libpq.dll libpq.dll.a)

set(TRNBATCH_WINDOWS_DEPS_DLLS
  "${_windeps_libcsv}/bin/libcsv-3.dll"
  "${_windeps_postgresql-15}/bin/libpq.dll")

# The source packages, and the folder of each (TRNBATCH_WINDOWS_DEPS_<package>),
# whose copyright file ships with what was built from it.
set(TRNBATCH_WINDOWS_DEPS_PACKAGES sqlite3 libsodium libcsv openssl postgresql-15 zlib expat
    libzip libxlsxwriter)
foreach(_package IN LISTS TRNBATCH_WINDOWS_DEPS_PACKAGES)
  set(TRNBATCH_WINDOWS_DEPS_${_package} "${_windeps_${_package}}")
endforeach()
