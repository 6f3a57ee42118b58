#pragma once

// Allocation failures and counts for tests, over the whole process (the plug-in library it loads
// included). The test program replaces malloc, calloc and realloc. Under AddressSanitizer, which owns
// the allocator, there is no replacement: the test run's ASAN_OPTIONS make allocations above
// sanitiserAllocationLimit fail instead, and nothing is counted.

#include <cstddef>

namespace allocationControl
{
inline constexpr std::size_t sanitiserAllocationLimit = std::size_t{256} << 20;

// From now on an allocation of more than `bytes` fails (returns null); SIZE_MAX lifts the limit.
// Under AddressSanitizer the limit stays sanitiserAllocationLimit whatever is asked.
void failAbove (std::size_t bytes);

// Whether bytesRequested counts in this build.
bool counts();

// The bytes asked of malloc, calloc and realloc since the program started.
std::size_t bytesRequested();
} // namespace allocationControl
