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

# Precompiled headers: the standard library, GoogleTest and Qt are parsed once per target that
# owns the header instead of once per file. Headers are named in angle brackets (the project's
# own too, found through the source root), so the generated header reads the same in every
# clone and ccache hits what another clone compiled.
option(ARDENTWICK_PRECOMPILED_HEADERS "Precompile the most included headers" ON)
set(ARDENTWICK_STANDARD_HEADERS <algorithm> <atomic> <chrono> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility> <variant> <vector>)
set(ARDENTWICK_QT_HEADERS <QObject> <QString> <QStringList> <QPointer> <QWidget> <QLabel>
  <QPushButton> <QVBoxLayout> <QHBoxLayout> <QPainter> <QDBusConnection>)
function(ardentwick_precompile target)
  if(ARDENTWICK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
# `target` uses the header `owner` precompiled: it must be compiled with the same flags.
function(ardentwick_precompile_from target owner)
  if(ARDENTWICK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
