// Saved states loaded through the built CLAP plug-in's state.load, as a host loads a preset or a
// project: an ordinary state, hostile blocks up to 256 MiB, and a long run of states whose names no load
// has seen before. Each benchmark reports the time of one load; the hostile blocks also report "peakMiB",
// the heap a load took at its peak beyond the host's own copy of the block, and the run of new names the
// first load's processor time, the median and slowest load's as multiples of it, and the growth of the
// process's resident memory over the first tenth of the loads and over the rest.
#include "ClapAbi.h"
#include "FactoryPresets.h"
#include "Qrv7AudioProcessor.h"
#include "Qrv7ClapIds.h"
#include "QuietClapHost.h"
#include "StateBlock.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace clapabi;

// The built plug-in, opened once, with one instance for a host that offers no extension.
struct ClapPlugin
{
    clap_host host = quietClapHost ("state benchmark");
    const clap_plugin* plugin = nullptr;
    const clap_plugin_state* state = nullptr;

    ClapPlugin()
    {
        auto* library = dlopen (QRV7_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        const auto* entry =
            library != nullptr ? static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry")) : nullptr;
        if (entry == nullptr || !entry->init (QRV7_CLAP_PATH))
            std::abort();

        const auto* factory = static_cast<const clap_plugin_factory*> (entry->get_factory (pluginFactoryId));
        plugin = factory->create_plugin (factory, &host, Qrv7ClapIds::pluginId);
        if (plugin == nullptr || !plugin->init (plugin))
            std::abort();
        state = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState));
    }

    static ClapPlugin& get()
    {
        static ClapPlugin instance;
        return instance;
    }

    bool load (const std::string& block) const { return loadClapState (*plugin, *state, block.data(), block.size()); }
};

std::string savedBlock (Qrv7AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The process's resident memory, in KiB.
long residentKiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return -1;
}

// The heap one load takes at its peak beyond what was allocated before it, over the whole process (the
// plug-in's library included): while a load is measured, malloc, calloc, realloc and free count the
// usable size of what glibc's own functions hand out and take back.
namespace heap
{
std::atomic<bool> counting{false};
std::atomic<long long> live{0}, peak{0};

void add (void* pointer, long long sign) noexcept
{
    if (pointer == nullptr || !counting.load (std::memory_order_relaxed))
        return;
    const auto now = live.fetch_add (sign * static_cast<long long> (malloc_usable_size (pointer))) +
                     sign * static_cast<long long> (malloc_usable_size (pointer));
    for (auto highest = peak.load(); now > highest && !peak.compare_exchange_weak (highest, now);)
    {
    }
}
} // namespace heap
} // namespace

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        auto* pointer = __libc_malloc (size);
        heap::add (pointer, 1);
        return pointer;
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        auto* pointer = __libc_calloc (count, size);
        heap::add (pointer, 1);
        return pointer;
    }

    void* realloc (void* pointer, std::size_t size)
    {
        heap::add (pointer, -1);
        auto* moved = __libc_realloc (pointer, size);
        heap::add (moved != nullptr || size == 0 ? moved : pointer, 1);
        return moved;
    }

    void free (void* pointer)
    {
        heap::add (pointer, -1);
        __libc_free (pointer);
    }
}

namespace
{
double peakMiBOfOneLoad (const ClapPlugin& clap, const std::string& block)
{
    heap::live = 0;
    heap::peak = 0;
    heap::counting = true;
    clap.load (block);
    heap::counting = false;
    return static_cast<double> (heap::peak.load()) / 1048576.0;
}

// Every factory program in turn, each an ordinary preset load.
void ordinaryLoad (benchmark::State& state)
{
    std::vector<std::string> blocks;
    for (int program = 0; program < numFactoryPresets; ++program)
    {
        Qrv7AudioProcessor processor;
        processor.setCurrentProgram (program);
        blocks.push_back (savedBlock (processor));
    }

    const auto& clap = ClapPlugin::get();
    std::size_t next = 0;

    for (auto _ : state)
    {
        if (!clap.load (blocks[next]))
            state.SkipWithError ("a factory program was refused");
        next = (next + 1) % blocks.size();
    }
}

// Hostile blocks: 256 MiB of one token, and blocks as long as a restore reads of one token, of a
// comment, of character references, of attributes and of elements. Each is the root holding what comes
// before, a piece repeated to fill the block, and what comes after.
std::string numbered (const char* pattern)
{
    std::string pieces;
    for (int i = 0; i < 100000; ++i)
    {
        char piece[64];
        std::snprintf (piece, sizeof (piece), pattern, i);
        pieces += piece;
    }
    return pieces;
}

struct HostileCase
{
    const char* label;
    bool huge; // 256 MiB, else the longest block a restore reads
    std::string before, piece, after;
};

const std::vector<HostileCase>& hostileCases()
{
    static const std::vector<HostileCase> cases{
        {"256 MiB: one tag name", true, "<", "n", "/>"},
        {"256 MiB: one attribute value", true, "<a v=\"", "v", "\"/>"},
        {"256 MiB: one comment", true, "<!--", "c", "-->"},
        {"longest: one tag name", false, "<", "n", "/>"},
        {"longest: one attribute value", false, "<a v=\"", "v", "\"/>"},
        {"longest: one comment", false, "<!--", "c", "-->"},
        {"longest: character references in one value", false, "<a v=\"", "&lt;", "\"/>"},
        {"longest: attributes of distinct names", false, "<a", numbered (" a%05d=\"\""), "/>"},
        {"longest: elements of distinct names", false, "", numbered ("<t%05d/>"), ""},
    };
    return cases;
}

std::string hostileBlock (const HostileCase& c)
{
    const auto length = c.huge ? std::size_t{256} << 20 : Qrv7AudioProcessor::maxStateBlockBytes() - 9;
    const std::string close = "</TVQRV7>";
    std::string text = "<TVQRV7 presetIndex=\"0\">" + c.before;
    const auto room = length - text.size() - c.after.size() - close.size();
    for (std::size_t i = 0; i < room / c.piece.size(); ++i)
        text += c.piece;
    return stateBlockOf (text + std::string (room % c.piece.size(), ' ') + c.after + close);
}

void hostileLoad (benchmark::State& state)
{
    const auto& hostile = hostileCases()[static_cast<std::size_t> (state.range (0))];
    const auto block = hostileBlock (hostile);
    const auto& clap = ClapPlugin::get();

    state.counters["peakMiB"] = peakMiBOfOneLoad (clap, block);

    for (auto _ : state)
        benchmark::DoNotOptimize (clap.load (block));

    state.SetLabel (hostile.label);
}

// A state of about 1 MB within every bound of what a restore keeps, whose 490 extra children each carry
// a tag and 16 attribute names that no other load has: about 8,300 new names a load, as a preset
// browser stepping through a pack of foreign states meets them.
std::string stateOfNewNames (int load)
{
    Qrv7AudioProcessor processor;
    auto text = savedBlock (processor).substr (8);
    text.pop_back();

    std::string children;
    for (int child = 0; child < 490; ++child)
    {
        const auto prefix = "n" + std::to_string (load) + "_" + std::to_string (child) + "_" + std::string (96, 'x');
        children += "<t" + prefix + " id=\"i" + prefix + "\"";
        for (int attribute = 0; attribute < 15; ++attribute)
            children += " a" + std::to_string (attribute) + prefix + "=\"1\"";
        children += "/>";
    }
    return stateBlockOf (text.insert (text.rfind ("</TVQRV7>"), children));
}

// The processor time of this thread, in seconds: a load's own cost, whatever else the machine runs.
double threadSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

void newNamesEveryLoad (benchmark::State& state)
{
    const auto& clap = ClapPlugin::get();
    constexpr int loads = 2000;

    for (auto _ : state)
    {
        std::vector<double> seconds;
        long residentAfterFirst = 0, residentAfterTenth = 0;

        for (int load = 0; load < loads; ++load)
        {
            const auto block = stateOfNewNames (load);
            const auto start = threadSeconds();
            if (!clap.load (block))
                state.SkipWithError ("a state of new names was refused");
            seconds.push_back (threadSeconds() - start);

            if (load == 0)
                residentAfterFirst = residentKiB();
            if (load == loads / 10)
                residentAfterTenth = residentKiB();
        }

        const auto first = seconds.front();
        state.counters["firstMs"] = first * 1000.0;
        state.counters["slowestPerFirst"] = *std::max_element (seconds.begin(), seconds.end()) / first;
        std::nth_element (seconds.begin(), seconds.begin() + loads / 2, seconds.end());
        state.counters["medianPerFirst"] = seconds[loads / 2] / first;
        // The allocator settles over the first loads; after that the memory must stay where it is.
        state.counters["warmUpMiB"] = static_cast<double> (residentAfterTenth - residentAfterFirst) / 1024.0;
        state.counters["growthMiB"] = static_cast<double> (residentKiB() - residentAfterTenth) / 1024.0;
    }
}
} // namespace

BENCHMARK (ordinaryLoad)->Unit (benchmark::kMicrosecond);
BENCHMARK (hostileLoad)
    ->DenseRange (0, static_cast<int> (hostileCases().size()) - 1)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (0.5);
BENCHMARK (newNamesEveryLoad)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK_MAIN();
