#include "ProcessorTestHelpers.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation of this test binary goes through these counting replacements; a thread
// counts only while it has armed its own flag, so the framework's other threads don't interfere.
namespace
{
thread_local bool countingArmed = false;
std::atomic<long> allocationCount{0};

void noteAllocation() noexcept
{
    if (countingArmed)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto a = std::max (static_cast<std::size_t> (alignment), sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, a, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

// glibc's own entry points, so that direct malloc calls are counted as well.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
}

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

namespace
{
struct ScopedAllocationCount
{
    ScopedAllocationCount()
    {
        allocationCount = 0;
        countingArmed = true;
    }
    ~ScopedAllocationCount() { countingArmed = false; }
    long count() const { return allocationCount.load(); }
};
} // namespace

TEST (RealtimeSafety, TheCountingAllocatorSeesAllocations)
{
    ScopedAllocationCount counter;
    auto* boxed = new int (3);
    delete boxed;
    void* raw = std::malloc (16);
    std::free (raw);
    EXPECT_GE (counter.count(), 2);
}

TEST_F (ProcessorFixture, ProcessBlockAllocatesNothingAfterPreparation)
{
    setParameter (*processor, ParameterIds::test, 1.0f);
    prepare (48000.0, 512);

    // Buffers are made before counting starts; the blocks then vary in size, channels and settings.
    juce::AudioBuffer<float> stereo (2, 512), mono (1, 512), empty (0, 256), wide (4, 512);
    const float engines[] = {0.0f, 1.0f, 2.0f, 3.0f};
    long allocations = 0;

    for (int block = 0; block < 96; ++block)
    {
        // Parameter changes come from elsewhere (host or editor thread); they are not counted.
        setParameter (*processor, ParameterIds::engine, engines[block / 8 % 4]);
        setParameter (*processor, ParameterIds::os, block / 24 % 2 == 0 ? 1.0f : 0.0f); // switches "os"
        setParameter (*processor, ParameterIds::link, block % 3 == 0 ? 0.0f : 1.0f);
        setParameter (*processor, ParameterIds::vcain, block % 5 == 0 ? 1.0f : 0.0f);
        setParameter (*processor, ParameterIds::cutL, 200.0f + 50.0f * (float) block);

        auto& target = block % 7 == 0 ? mono : block % 11 == 0 ? wide : block % 13 == 0 ? empty : stereo;
        for (int c = 0; c < target.getNumChannels(); ++c)
            for (int i = 0; i < target.getNumSamples(); ++i)
                target.setSample (c, i, 0.3f * std::sin (0.02f * (float) (i + block * 512 + c)));

        const int samples = block % 17 == 0 ? 0 : target.getNumSamples() - block % 4 * 7;
        juce::AudioBuffer<float> view (target.getArrayOfWritePointers(), target.getNumChannels(), samples);

        ScopedAllocationCount counter;
        processor->processBlock (view, midi);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (Qrv7AudioProcessorTestAccess::oversamplingFactor (*processor), 2);
}
