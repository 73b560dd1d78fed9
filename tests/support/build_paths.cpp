/*
 * Each function turns a path macro set at compile time into a filesystem path, built on the first
 * call and returned by reference from then on.
 */
#include "tests/support/build_paths.h"

namespace ardentwick::testing {

const std::filesystem::path& testDataRoot() {
  static const std::filesystem::path root = ARDENTWICK_TEST_DATA_ROOT;
  return root;
}

const std::filesystem::path& sourceRoot() {
  static const std::filesystem::path root = ARDENTWICK_SOURCE_ROOT;
  return root;
}

const std::filesystem::path& buildRoot() {
  static const std::filesystem::path root = ARDENTWICK_BUILD_ROOT;
  return root;
}

}  // namespace ardentwick::testing
