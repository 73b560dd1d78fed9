# The project's own C++ files through clang-format: MODE=fix formats them in place (the `format`
# target), MODE=check fails naming every file that is not formatted (the test `source_format`).
# The files are listed when it runs, so a file added since the last configure is included.
#   cmake -DCLANG_FORMAT=<program> -DMODE=fix|check -P cmake/Format.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(files)
foreach(folder engine app tests bench fuzz resources)
  file(GLOB_RECURSE found RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
  list(APPEND files ${found})
endforeach()
# Fixtures and fuzz inputs are data, whatever their names.
list(FILTER files EXCLUDE REGEX "^(tests/data|fuzz/corpus)/")
list(SORT files)

if(MODE STREQUAL "fix")
  execute_process(COMMAND "${CLANG_FORMAT}" -i ${files} WORKING_DIRECTORY "${root}"
    COMMAND_ERROR_IS_FATAL ANY)
elseif(MODE STREQUAL "check")
  execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
    WORKING_DIRECTORY "${root}" RESULT_VARIABLE result ERROR_VARIABLE report)
  if(NOT result EQUAL 0)
    # Each place reads "<file>:<line>:<column>: error: code should be clang-formatted".
    string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error: [^\n]*" places "${report}")
    set(unformatted)
    foreach(place ${places})
      string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*" "" file "${place}")
      list(APPEND unformatted "${file}")
    endforeach()
    list(REMOVE_DUPLICATES unformatted)
    list(LENGTH places count)
    list(JOIN unformatted "\n  " named)
    if(NOT named)
      set(named "${report}")
    endif()
    message(FATAL_ERROR "${count} places in these files are not formatted as .clang-format says "
      "(`cmake --build <build> --target format` formats them):\n  ${named}")
  endif()
  list(LENGTH files count)
  message(STATUS "all ${count} files are formatted")
else()
  message(FATAL_ERROR "MODE is fix or check")
endif()
