# Compile settings shared by every target of the project's own code.
add_library(ardentwick_settings INTERFACE)
target_compile_options(ardentwick_settings INTERFACE -Wall -Wextra -Wpedantic -Werror)
# g++ 12 reports false -Wrestrict and -Wmaybe-uninitialized warnings inside the standard
# library (std::string, std::regex) once it optimises, and more so under the sanitizers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ardentwick_settings INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
endif()
target_include_directories(ardentwick_settings INTERFACE ${PROJECT_SOURCE_DIR})
if(ARDENTWICK_SANITIZE)
  target_compile_options(ardentwick_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(ardentwick_settings INTERFACE -fsanitize=address,undefined)
endif()
