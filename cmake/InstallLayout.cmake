# Installs a build tree into a scratch prefix and checks that the application finds what it needs
# there: its reader helper beside it (bin/) and its resource folder at ../share/ardentwick.
#   cmake -DBUILD=<build tree> -DPREFIX=<scratch prefix> -P InstallLayout.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed: ${status}")
endif()
foreach(program bin/ardentwick bin/ardentwick-reader)
  if(NOT EXISTS ${PREFIX}/${program} OR IS_DIRECTORY ${PREFIX}/${program})
    message(FATAL_ERROR "${program} is missing from the install")
  endif()
  execute_process(COMMAND test -x ${PREFIX}/${program} RESULT_VARIABLE executable)
  if(NOT executable EQUAL 0)
    message(FATAL_ERROR "${program} is installed without its execute permission")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${PREFIX}/share/ardentwick)
  message(FATAL_ERROR "share/ardentwick is missing from the install")
endif()
file(REMOVE_RECURSE ${PREFIX})
