#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick::fuzzing {

// libFuzzer reads its flags after LLVMFuzzerInitialize, which may add to them: a target whose
// inputs must be longer than libFuzzer's default (deep nesting takes room) asks for its own
// -max_len, unless the command line names one.
inline void defaultMaxLen(int* argc, char*** argv, size_t bytes) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with("-max_len=")) return;
  }
  static std::string flag;
  static std::vector<char*> arguments;
  flag = "-max_len=" + std::to_string(bytes);
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(flag.data());
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
}

}  // namespace ardentwick::fuzzing

// Defines the target's LLVMFuzzerInitialize with a default -max_len (unused by the replay).
#define ARDENTWICK_FUZZ_MAX_LEN(bytes)                           \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
    ::ardentwick::fuzzing::defaultMaxLen(argc, argv, (bytes));   \
    return 0;                                                    \
  }
