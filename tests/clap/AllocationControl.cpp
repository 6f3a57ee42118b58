#include "AllocationControl.h"

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define QRV7_ADDRESS_SANITISER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV7_ADDRESS_SANITISER 1
#endif
#endif

namespace
{
std::atomic<std::size_t> limit{SIZE_MAX};
std::atomic<std::size_t> requested{0};

// Counts the request and answers whether it may go ahead.
bool allowed (std::size_t bytes) noexcept
{
    requested.fetch_add (bytes, std::memory_order_relaxed);
    return bytes <= limit.load (std::memory_order_relaxed);
}
} // namespace

namespace allocationControl
{
void failAbove (std::size_t bytes)
{
    limit.store (bytes);
}

bool counts()
{
#if QRV7_ADDRESS_SANITISER
    return false;
#else
    return true;
#endif
}

std::size_t bytesRequested()
{
    return requested.load();
}
} // namespace allocationControl

#if !QRV7_ADDRESS_SANITISER
// glibc's own entry points; these replacements take the place of malloc, calloc and realloc for
// every library of the process.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        return allowed (size) ? __libc_malloc (size) : nullptr;
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        const auto bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
        return allowed (bytes) ? __libc_calloc (count, size) : nullptr;
    }

    void* realloc (void* pointer, std::size_t size)
    {
        return allowed (size) ? __libc_realloc (pointer, size) : nullptr;
    }
}
#endif
