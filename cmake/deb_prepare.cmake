# Run by CPack on the staged files before it makes the package: compresses the
# man pages and the changelog as Debian wants them (gzip -9, no name or time
# stamp in the header, so that the package is the same from build to build),
# and strips the compilers' notes from the binaries as Debian's own tools do.
file(GLOB_RECURSE staged_pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man1/*.1")
file(GLOB_RECURSE staged_changelogs "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/tarnwick/changelog")
foreach(file IN LISTS staged_pages staged_changelogs)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
if(NOT staged_pages OR NOT staged_changelogs)
  message(FATAL_ERROR "no man pages or changelog under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
file(GLOB staged_programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(program IN LISTS staged_programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()
