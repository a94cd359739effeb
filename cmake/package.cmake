# The Debian package: `cpack -G DEB` in the build directory writes
# tollmark_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME tollmark)
set(CPACK_PACKAGE_VENDOR "tollmark developers")
set(CPACK_PACKAGE_CONTACT "tollmark developers <maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "creature damage resistances from the ACEmulator world database")
set(CPACK_PACKAGE_DESCRIPTION
    "tollmark reads the world database of the ACEmulator game server, an SQL
dump, downloaded from the latest release of ACEmulator/ACE-World-16PY-Patches
or given as a local zip archive or file, and writes the damage resistances of
its creatures as a JSON document and, on request, as a packed binary table of
8-byte records.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the binary links is found by dpkg-shlibdeps; what it loads with dlopen
# is not: libcurl for HTTP, zlib and ISA-L for inflating and checking a zip
# entry, libarchive for the rarer zip methods, libcrypto (libssl3) for the
# sha256 check of a download, and the CA certificates that HTTPS is verified
# against.
# Those packages are named as the release that builds knows them (Debian 13
# calls them libcurl4t64, libarchive13t64, libssl3t64): a package is built
# for the release it is built on, as dpkg-shlibdeps does for the rest. Where
# dpkg does not know the library, Debian 12's names serve.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(loaded_packages "")
set(loaded_libraries libcurl.so.4=libcurl4 libz.so.1=zlib1g libarchive.so.13=libarchive13
                     libcrypto.so.3=libssl3)
if(ISAL_FOUND)
  list(APPEND loaded_libraries libisal.so.2=libisal2)
endif()
foreach(library ${loaded_libraries})
  string(REPLACE "=" ";" library ${library})
  list(GET library 0 soname)
  list(GET library 1 package)
  # The machine's own architecture's copy (lib32z1 also has a libz.so.1).
  execute_process(COMMAND dpkg-query -S "*/${CMAKE_LIBRARY_ARCHITECTURE}/${soname}"
                  OUTPUT_VARIABLE owners RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND owners MATCHES "^([a-z0-9.+-]+)")
    set(package ${CMAKE_MATCH_1})
  endif()
  string(APPEND loaded_packages "${package}, ")
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${loaded_packages}ca-certificates")

# The packaged binary keeps its symbol table, so that TOLLMARK_BACKTRACE still
# names functions, and loses only the debug information (about 14 of its 15 MB).
set(CPACK_TOLLMARK_STRIP ${CMAKE_STRIP})
set(CPACK_TOLLMARK_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_TOLLMARK_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/prepare_package.cmake)

# Debian's copyright file, in its machine-readable format, from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)\n\n(.*)" _ "${license}")
set(license_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tollmark
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${license_holder}
License: Expat

License: Expat
 ${license_text}
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
