#pragma once

#include <cstdint>

namespace ardentwick::testing {

// The CPU the reader helpers this process started have spent: ends the shared pool's idle
// helpers (a helper ended at its limits is reaped already) and returns the user and system time
// of every child this process has reaped. Called in a runBounded body, whose process starts with
// none, it is what the body's readers cost in their helpers.
double helperCpuSeconds();

// What any reader may spend in its helpers on a file of `bytes`, however hostile: limits follow
// what the file holds, 3 s and a second and a half a MiB at most (the sound load's pass, or a
// proxy's look and conversion together), and the parent's watch and kill take a fraction of a
// second more. A file of a few MB costs a few seconds, never the minute a real long take may
// take.
double helperCpuBound(std::uint64_t bytes);

}  // namespace ardentwick::testing
