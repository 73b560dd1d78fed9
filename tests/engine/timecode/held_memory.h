#pragma once

#include <cstdint>
#include <functional>
#include <limits>

namespace ardentwick::timecode_testing {

// The most bytes `work` held at once through operator new, on any thread: the seam through
// which these tests measure a reader's memory (held_memory_test.cpp replaces operator new for
// this test program; outside a count it only passes through). An allocation that would take
// the bytes held past `limit` throws std::bad_alloc, as a machine out of memory would.
std::int64_t mostHeld(const std::function<void()>& work,
                      std::int64_t limit = std::numeric_limits<std::int64_t>::max());

// The bytes `work` took through operator new in all, whatever it gave back on the way: what
// growing a buffer step by step costs beyond taking its room once.
std::int64_t bytesTaken(const std::function<void()>& work);

}  // namespace ardentwick::timecode_testing
