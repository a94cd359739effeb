# The documents under share/doc/tollmark: the README and every page it links
# to, directly or through another page, each at the same place relative to
# the README as in the checkout, so that every link resolves where they are
# installed (tests/docs/links_test.cpp checks it). A page added to that web
# is added here. (The manual page is installed with the program, where
# man(1) looks for it.)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES
          ${PROJECT_SOURCE_DIR}/docs/files.md
          ${PROJECT_SOURCE_DIR}/docs/network.md
          ${PROJECT_SOURCE_DIR}/docs/reliability.md
          ${PROJECT_SOURCE_DIR}/docs/windows.md
          ${PROJECT_SOURCE_DIR}/docs/architecture.md
          ${PROJECT_SOURCE_DIR}/docs/benchmarks.md
          ${PROJECT_SOURCE_DIR}/docs/fuzzing.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
