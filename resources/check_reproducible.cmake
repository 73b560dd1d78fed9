# Packs the template twice more, once from a copy whose files carry other times and
# permissions, and checks that both archives equal the one the build made, byte for byte.
foreach(variable ZIP_TREE TEMPLATE BUILT WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${ZIP_TREE} ${TEMPLATE} ${WORK}/first.zip RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing the template failed: ${status}")
endif()

# A checkout made at another time, by another umask, packed in another time zone.
file(COPY ${TEMPLATE}/ DESTINATION ${WORK}/copy)
file(GLOB_RECURSE copied LIST_DIRECTORIES true ${WORK}/copy/*)
foreach(item ${copied})
  if(IS_DIRECTORY ${item})
    file(CHMOD ${item} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  else()
    file(TOUCH ${item})
    file(CHMOD ${item} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York ${ZIP_TREE} ${WORK}/copy ${WORK}/second.zip
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing the copied template failed: ${status}")
endif()

foreach(archive first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT} ${WORK}/${archive}.zip
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${archive}.zip differs from the built ${BUILT}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${BUILT} OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
foreach(expected "QOVA Project/" "QOVA Project/00_Docs/" "QOVA Project/01_Footage/01_Captured/"
    "QOVA Project/02_Audio/01_Captured/" "QOVA Project/03_GFX/02_Photos/")
  string(FIND "${listing}" "${expected}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the archive lacks ${expected}:\n${listing}")
  endif()
endforeach()
string(FIND "${listing}" ".keep" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the archive holds placeholder files:\n${listing}")
endif()
file(REMOVE_RECURSE ${WORK})
