/*
 * Replaces the global allocation functions (operator new and delete, and glibc's malloc, calloc
 * and realloc) for the whole test binary, so tests can count the heap allocations of one thread
 * and make large allocations fail. ScopedAllocationCount resets the shared counter and arms
 * counting on its thread until it leaves scope. ScopedAllocationLimit sets a per-thread size above
 * which allocations fail, and lifts it on exit. Tests use these to show that processBlock and
 * processBlockBypassed allocate nothing once prepared. They also show that a preparation failing
 * for want of memory leaves audio passing through, and that a later preparation matches a fresh
 * processor exactly.
 */
#include "ProcessorTestHelpers.h"
#include "common/LatencyChecks.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

// Every heap allocation of this test binary goes through these counting replacements; a thread
// counts only while it has armed its own flag, so the framework's other threads don't interfere.
// A thread may also set a size above which its allocations fail, as they would with no memory left.
namespace
{
thread_local bool countingArmed = false;
// The count is shared by all threads, but only armed threads add to it; relaxed order is enough
// because only the total is read.
std::atomic<long> allocationCount{0};
thread_local std::size_t allocationLimit = std::numeric_limits<std::size_t>::max();

void noteAllocation() noexcept
{
    if (countingArmed)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

bool refused (std::size_t size) noexcept
{
    return size > allocationLimit;
}

void* allocate (std::size_t size)
{
    noteAllocation();
    // std::malloc here reaches the replacement malloc below, which applies the size limit and
    // counts again; a refusal comes back as null and becomes bad_alloc. A zero-byte request is
    // raised to 1 so that new never returns null.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (refused (size))
        throw std::bad_alloc();
    // posix_memalign requires an alignment of at least sizeof(void*), so on a 64-bit build a
    // requested alignment of 4 becomes 8.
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
        // Calls go to glibc's internal entry point, not to malloc, so the replacement does not
        // call itself; a refused size returns null as an exhausted heap would.
        return refused (size) ? nullptr : __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        // The count is divided against the limit so that count times size cannot overflow: with a
        // 256 MiB limit and size 16, counts above 16 Mi are refused.
        return size != 0 && count > allocationLimit / size ? nullptr : __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return refused (size) ? nullptr : __libc_realloc (p, size);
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
    // The nothrow forms go through malloc, so a refused size yields null instead of throwing.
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
    // Every block comes from malloc, calloc, realloc or posix_memalign, so free releases each
    // delete form.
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
        // The counter is reset before counting is armed; because it is one counter for the whole
        // binary, nested counters would share it.
        allocationCount = 0;
        countingArmed = true;
    }
    ~ScopedAllocationCount() { countingArmed = false; }
    long count() const { return allocationCount.load(); }
};

struct ScopedAllocationLimit
{
    // The limit is thread_local, so only allocations on the constructing thread are refused.
    explicit ScopedAllocationLimit (std::size_t largest) { allocationLimit = largest; }
    ~ScopedAllocationLimit() { allocationLimit = std::numeric_limits<std::size_t>::max(); }
};
} // namespace

TEST (RealtimeSafety, TheCountingAllocatorSeesAllocations)
{
    ScopedAllocationCount counter;
    auto* boxed = new int (3);
    delete boxed;
    void* raw = std::malloc (16);
    std::free (raw);
    // At least 2, because a new through allocate is counted once there and again by the
    // replacement malloc.
    EXPECT_GE (counter.count(), 2);
}

// A preparation refused for want of memory, with or without an earlier one: the oversamplers it had
// begun are dropped, so the next preparation sounds exactly like a fresh processor's at either setting.
TEST (RealtimeSafety, PreparationRefusedForWantOfMemoryLeavesTheNextOneSound)
{
    constexpr int blockSize = 10;
    const auto input = [] (int c, int i) { return 0.3f * std::sin (0.05f * (float) i + (float) c); };
    const auto fill = [&input] (juce::AudioBuffer<float>& b, int block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (c, i, input (c, block * blockSize + i));
    };

    for (const bool preparedBefore : {false, true})
        for (const float os : {0.0f, 1.0f})
        {
            SCOPED_TRACE (testing::Message() << (preparedBefore ? "prepared before" : "fresh") << ", os " << os);
            Qrv7AudioProcessor p, fresh;
            for (auto* q : {&p, &fresh})
            {
                setParameter (*q, ParameterIds::os, os);
                setParameter (*q, ParameterIds::test, 0.5f);
            }
            if (preparedBefore)
                ASSERT_TRUE (p.prepare (48000.0, 512));

            {
                // The 2x oversampler alone would want 320 MB.
                ScopedAllocationLimit limit (256u << 20);
                // 20,000,000 samples per block needs more than the 256 MiB limit allows, so
                // preparation must report failure.
                EXPECT_FALSE (p.prepare (48000.0, 20000000));
            }

            // Unprepared, the audio passes through.
            juce::AudioBuffer<float> b (2, blockSize), freshBuffer (2, blockSize);
            juce::MidiBuffer midi;
            fill (b, 0);
            // An unprepared processor must leave the samples untouched.
            p.processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (b.getSample (c, i), input (c, i));

            ASSERT_TRUE (p.prepare (48000.0, blockSize));
            ASSERT_TRUE (fresh.prepare (48000.0, blockSize));
            for (int n = 0; n < 50; ++n)
            {
                fill (b, n);
                fill (freshBuffer, n);
                p.processBlock (b, midi);
                fresh.processBlock (freshBuffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        ASSERT_TRUE (std::isfinite (b.getSample (c, i)));
                        // Exact equality with a fresh processor shows that nothing from the
                        // refused preparation remains in the state.
                        ASSERT_EQ (b.getSample (c, i), freshBuffer.getSample (c, i)) << n << " " << c << " " << i;
                    }
            }
            // Guards against both outputs matching only because both are silent.
            EXPECT_GT (freshBuffer.getMagnitude (0, 0, blockSize), 0.01f);
        }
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
        // os alternates every 24 blocks: blocks 0 to 23 on, 24 to 47 off, and so on.
        setParameter (*processor, ParameterIds::os, block / 24 % 2 == 0 ? 1.0f : 0.0f); // switches "os"
        setParameter (*processor, ParameterIds::link, block % 3 == 0 ? 0.0f : 1.0f);
        setParameter (*processor, ParameterIds::vcain, block % 5 == 0 ? 1.0f : 0.0f);
        setParameter (*processor, ParameterIds::cutL, 200.0f + 50.0f * (float) block);

        // Seven is tested first, so block 77 is mono; 11 gives four channels, 13 gives no
        // channels, and any other block is stereo.
        auto& target = block % 7 == 0 ? mono : block % 11 == 0 ? wide : block % 13 == 0 ? empty : stereo;
        for (int c = 0; c < target.getNumChannels(); ++c)
            for (int i = 0; i < target.getNumSamples(); ++i)
                target.setSample (c, i, 0.3f * std::sin (0.02f * (float) (i + block * 512 + c)));

        // Every 17th block is empty; the others are shortened by 0, 7, 14 or 21 samples, so block
        // 3 has 512 - 21 = 491.
        const int samples = block % 17 == 0 ? 0 : target.getNumSamples() - block % 4 * 7;
        // The view wraps the existing channel pointers and is built before counting starts.
        juce::AudioBuffer<float> view (target.getArrayOfWritePointers(), target.getNumChannels(), samples);

        // Counting covers only processBlock; parameter changes and buffer filling above fall
        // outside it.
        ScopedAllocationCount counter;
        processor->processBlock (view, midi);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (Qrv7AudioProcessorTestAccess::oversamplingFactor (*processor), 2);
}

// Runs of bypassed blocks, each left for one processed block (which silences the filter's state), in
// each layout that changes what the channels hear; "os" switches only while bypassed.
TEST (RealtimeSafety, BypassedBlocksAndTheReturnFromBypassAllocateNothing)
{
    using Set = juce::AudioChannelSet;
    // Indexed by the os value: entry 0 is the expected latency with os at 0, entry 1 with os at 1.
    const int latencies[] = {roundedLatency (1), roundedLatency (2)};

    for (const auto& input : {Set::stereo(), Set::mono(), Set::disabled()})
    {
        SCOPED_TRACE (input.getDescription());
        Qrv7AudioProcessor p;
        // Each input layout feeds a stereo output, including an input with no channels.
        ASSERT_TRUE (p.setBusesLayout (busesLayout (input, Set::stereo())));
        setParameter (p, ParameterIds::test, 1.0f);
        p.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> stereo (2, 512), mono (1, 512), empty (0, 256), wide (4, 512);
        juce::MidiBuffer midi;
        long allocations = 0;

        for (int block = 0; block < 64; ++block)
        {
            // Three bypassed blocks, then one processed block: blocks 3, 7, 11 and so on are
            // processed.
            const bool bypassed = block % 4 != 3;
            // os flips every six blocks: blocks 0 to 5 use 0, blocks 6 to 11 use 1.
            const int os = block / 6 % 2;
            if (bypassed)
                setParameter (p, ParameterIds::os, (float) os);

            auto& target = block % 7 == 0 ? mono : block % 11 == 0 ? wide : block % 13 == 0 ? empty : stereo;
            for (int c = 0; c < target.getNumChannels(); ++c)
                for (int i = 0; i < target.getNumSamples(); ++i)
                    target.setSample (c, i, 0.3f * std::sin (0.02f * (float) (i + block * 512 + c)));

            // Some blocks fall short of the latency.
            const int samples = block % 5 == 0 ? block % 3 : target.getNumSamples() - block % 4 * 7;
            juce::AudioBuffer<float> view (target.getArrayOfWritePointers(), target.getNumChannels(), samples);

            {
                ScopedAllocationCount counter;
                if (bypassed)
                    p.processBlockBypassed (view, midi);
                else
                    p.processBlock (view, midi);
                allocations += counter.count();
            }

            if (bypassed)
                ASSERT_EQ (p.publishedLatencySamples(), latencies[os]) << block; // the switch was followed
        }

        // Summed over all 64 blocks, both bypassed and processed, for each input layout.
        EXPECT_EQ (allocations, 0);
    }
}
