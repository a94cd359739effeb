# Run by CPack on the staged files before they are packed: the binary loses
# its debug information but keeps its symbol table, so that error backtraces
# still name functions; the manual page is compressed as Debian's man-db
# expects.
file(GLOB_RECURSE staged_binary
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/${CPACK_TOLLMARK_BINDIR}/tollmark)
if(NOT staged_binary)
  message(FATAL_ERROR "no staged ${CPACK_TOLLMARK_BINDIR}/tollmark "
                      "under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
string(REGEX REPLACE "/${CPACK_TOLLMARK_BINDIR}/tollmark$" "" staged_prefix ${staged_binary})
execute_process(COMMAND ${CPACK_TOLLMARK_STRIP} --strip-debug ${staged_binary}
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB staged_pages ${staged_prefix}/${CPACK_TOLLMARK_MANDIR}/man1/*.1)
foreach(page IN LISTS staged_pages)
  execute_process(COMMAND gzip -9n ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# lintian flags any symbol table left in a binary; this one is deliberate.
file(WRITE ${staged_prefix}/share/lintian/overrides/tollmark
     "# The symbol table stays so that error backtraces name functions.\n"
     "tollmark: unstripped-binary-or-object [usr/bin/tollmark]\n")
