// A small CLAP host: loads the built TrevikVarnell_QRV7.clap with dlopen and drives it through the
// C interface only, the way a host does. The plug-in's processor is also created in-process (the
// VST3 and standalone deliverables' processor) to compare texts, latency and saved state.

#include "ClapAbi.h"
#include "ClapJuceWrapper.h"
#include "ParameterLayout.h"
#include "Qrv7AudioProcessor.h"
#include "Qrv7ClapIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "../common/StateBlock.h"
#include "../common/TestXDisplay.h"
#include "AllocationControl.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Called through makeProcessor to build the plug-in's processor directly in this process, outside
// the CLAP layer. The reference values, texts, latencies and state blocks that the CLAP answers
// are compared against all come from it.
juce::AudioProcessor* createPluginFilter();

namespace
{
using namespace clapabi;

#if QRV7_CLAP_IN_PROCESS
// Only in the in-process build: the entry object is linked into this program, so ClapLibrary takes
// its address rather than looking the symbol up with dlsym.
extern "C" const clapabi::clap_plugin_entry clap_entry;
#endif

//==================================================================================================
// The library, loaded once for the whole run (or, where it is built into this program, its entry).

struct ClapLibrary
{
    // Null when dlopen failed. ClapEntry's first test reports dlerror() in that case, and every
    // test that needs a plug-in then fails at its own assertion.
    void* handle = nullptr;
    // Null when the library has no clap_entry symbol. If non-null, entry->init has been called
    // once, and JuceEnvironment::TearDown makes the matching deinit call.
    const clap_plugin_entry* entry = nullptr;
    // Set only when entry->init succeeded and the entry answered the plug-in factory id. Instance
    // and runHostileCall treat null here as "no plug-in can be made".
    const clap_plugin_factory* factory = nullptr;

    // Each caller gets the same object. It is built on the first call, so the library is loaded
    // and its entry initialised exactly once per process. Forked child processes inherit the
    // object in the state the parent left it.
    static ClapLibrary& get()
    {
        // A function-local static, so its construction is thread-safe. The library is never
        // unloaded through this handle; only the lifetime test loads and unloads a copy of its
        // own.
        static ClapLibrary library;
        return library;
    }

private:
    // QRV7_CLAP names another build of the library to test, such as an earlier one.
    ClapLibrary()
    {
#if QRV7_CLAP_IN_PROCESS
        // The in-process entry is initialised with an empty path, because no library file is
        // involved.
        const char* path = "";
        // dlopen with a null name returns a handle for the program itself. The symbol checks in
        // ExportsOnlyTheEntrySymbol then search the program's own exports.
        handle = dlopen (nullptr, RTLD_NOW);
        entry = &clap_entry;
#else
        // The environment variable, when set, takes precedence over the path compiled into the
        // test. getenv is read twice, but both calls return the same value.
        const char* path = std::getenv ("QRV7_CLAP") != nullptr ? std::getenv ("QRV7_CLAP") : QRV7_CLAP_PATH;
        // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here instead
        // of partway through a test. RTLD_LOCAL keeps the library's symbols out of the global
        // scope, so the processor code linked into this program and the library's copy stay apart.
        handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        // On failure everything stays null. The entry test then prints dlerror() as the reason.
        if (handle == nullptr)
            return;

        // dlsym returns null if the library exports no such symbol, and the factory is then left
        // null as well.
        entry = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));
#endif
        // CLAP requires init before get_factory. A failed init leaves factory null, which makes
        // every Instance come out with a null plugin instead of calling into an uninitialised
        // library.
        if (entry != nullptr && entry->init (path))
            factory = static_cast<const clap_plugin_factory*> (entry->get_factory (pluginFactoryId));
    }
};

//==================================================================================================
// The host side: records what the plug-in asks of it.

struct TestHost
{
    // The C structure handed to the plug-in. Its function pointers are capture-less lambdas, so
    // each one reaches this object through host_data (see self).
    clap_host host{};
    // The thread that constructs the TestHost counts as the main thread for the thread-check
    // extension. Every other thread, including the ones processOnAudioThread starts, counts as an
    // audio thread.
    std::thread::id mainThread = std::this_thread::get_id();
    // These counters are atomic because the plug-in may call the host from its audio thread as
    // well as from the main thread. Tests read them with load() and compare before/after values.
    std::atomic<int> restartRequests{0}, callbackRequests{0}, flushRequests{0}, rescans{0}, latencyChanges{0},
        dirtyMarks{0};
    // The flags of each rescan call, in the order they arrived. ProcessorChangesReachTheHost
    // compares the whole list, so both the number of rescans and each rescan's flags count.
    std::vector<uint32_t> rescanFlags;
    std::atomic<bool> processCalledOffAudioThread{false};
    // Ids handed out by register_timer and not yet unregistered. runHostEventLoop fires every one
    // of them in each round, whatever period was asked for.
    std::vector<clap_id> timers;
    // Descriptors the plug-in registered and has not unregistered. The event loop reports each one
    // as readable in every round.
    std::vector<int> fds;
    // Every size the plug-in asked the host to resize its window to. Each request is accepted.
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    // When false, get_extension offers neither timer support nor fd support.
    // NoEditorWithoutTheHostsEventLoopSupport relies on this to check that the plug-in then
    // refuses to make an editor. It must be set before the plug-in is created (see Instance).
    bool offerEventLoop = true;

    TestHost()
    {
        // CLAP version the host declares.
        host.clap_version = clapVersion;
        // Lets self() find this object from any callback. TestHost has atomic members, so it can
        // be neither copied nor moved and this pointer stays valid for its whole life.
        host.host_data = this;
        host.name = "QRV-7 test host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = getExtension;
        // Counted only. A test that wants to see the effect of a restart performs the
        // deactivate/activate itself.
        host.request_restart = [] (const clap_host* h) { self (h).restartRequests++; };
        // Ignored: the tests drive process calls themselves.
        host.request_process = [] (const clap_host*) {};
        // Only counted. The host never calls on_main_thread in response on its own; tests that
        // need the plug-in's deferred work call on_main_thread explicitly, as
        // ProcessorChangesReachTheHost does.
        host.request_callback = [] (const clap_host* h) { self (h).callbackRequests++; };
    }

    // Recovers the TestHost from the pointer the plug-in passes back. This requires host_data to
    // be the address set in the constructor.
    static TestHost& self (const clap_host* h) { return *static_cast<TestHost*> (h->host_data); }

    // The extension tables are function-local statics shared by every TestHost and every plug-in.
    // Their callbacks find the right host through the clap_host pointer they receive, not through
    // anything stored in the table.
    static const void* getExtension (const clap_host* h, const char* id)
    {
        // Fields in order: rescan (counted, flags recorded), clear (ignored) and request_flush
        // (counted).
        static const clap_host_params params{[] (const clap_host* h2, uint32_t flags)
                                             {
                                                 self (h2).rescans++;
                                                 self (h2).rescanFlags.push_back (flags);
                                             },
                                             [] (const clap_host*, clap_id, uint32_t) {},
                                             [] (const clap_host* h2) { self (h2).flushRequests++; }};
        // Latency changed: counted. ClapLatency expects exactly one such call on the activation
        // that follows an oversampling switch.
        static const clap_host_latency latency{[] (const clap_host* h2) { self (h2).latencyChanges++; }};
        // mark_dirty: counted.
        static const clap_host_state state{[] (const clap_host* h2) { self (h2).dirtyMarks++; }};
        // Fields in order: resize_hints_changed (ignored), request_resize (recorded and granted),
        // request_show and request_hide (both granted), closed (ignored).
        static const clap_host_gui gui{[] (const clap_host*) {},
                                       [] (const clap_host* h2, uint32_t w, uint32_t hh)
                                       {
                                           self (h2).resizeRequests.emplace_back (w, hh);
                                           return true;
                                       },
                                       [] (const clap_host*) { return true; }, [] (const clap_host*) { return true; },
                                       [] (const clap_host*, bool) {}};
        // register_timer ignores the period and hands out 100 plus the number of timers currently
        // registered. So the first timer gets 100 and a second gets 101.
        static const clap_host_timer_support timers{[] (const clap_host* h2, uint32_t, clap_id* timerId)
                                                    {
                                                        auto& t = self (h2).timers;
                                                        *timerId = static_cast<clap_id> (100 + t.size());
                                                        t.push_back (*timerId);
                                                        return true;
                                                    },
                                                    [] (const clap_host* h2, clap_id timerId)
                                                    {
                                                        auto& t = self (h2).timers;
                                                        t.erase (std::remove (t.begin(), t.end(), timerId), t.end());
                                                        return true;
                                                    }};
        // register_fd records the descriptor and ignores the event flags. modify_fd accepts
        // without changing anything. unregister_fd removes every entry equal to the descriptor.
        static const clap_host_posix_fd_support fds{[] (const clap_host* h2, int fd, uint32_t)
                                                    {
                                                        self (h2).fds.push_back (fd);
                                                        return true;
                                                    },
                                                    [] (const clap_host*, int, uint32_t) { return true; },
                                                    [] (const clap_host* h2, int fd)
                                                    {
                                                        auto& f = self (h2).fds;
                                                        f.erase (std::remove (f.begin(), f.end(), fd), f.end());
                                                        return true;
                                                    }};
        // is_main_thread compares with the thread that built the host. is_audio_thread answers
        // true on any other thread, so a processing thread the test starts satisfies the plug-in's
        // audio-thread checks.
        static const clap_host_thread_check threads{
            [] (const clap_host* h2) { return std::this_thread::get_id() == self (h2).mainThread; },
            [] (const clap_host* h2) { return std::this_thread::get_id() != self (h2).mainThread; }};

        // The id is copied into a std::string so it can be compared with ==. The plug-in must pass
        // a non-null, terminated id.
        const std::string name (id);
        // Needed only for offerEventLoop, the one per-host choice the shared tables cannot
        // express.
        auto& me = self (h);
        if (name == extParams)
            return &params;
        if (name == extLatency)
            return &latency;
        if (name == extState)
            return &state;
        if (name == extGui)
            return &gui;
        // The two event-loop extensions are offered only when offerEventLoop is set. Without them
        // the plug-in cannot run an editor's message loop on the host's thread.
        if (name == extTimerSupport && me.offerEventLoop)
            return &timers;
        if (name == extPosixFdSupport && me.offerEventLoop)
            return &fds;
        if (name == extThreadCheck)
            return &threads;
        // Any other extension id is not offered: the host answers null.
        return nullptr;
    }
};

//==================================================================================================
// Events and streams as a host builds them.

union AnyEvent
{
    // Each member starts with a clap_event_header, so &header points at whichever event is stored.
    // That header address is what the list's get function hands the plug-in.
    clap_event_header header;
    clap_event_param_value param;
    clap_event_note note;
    clap_event_midi midi;
};

// A host-side event list backed by a vector. Events must be added in time order, as CLAP requires
// of an input list; every adder appends at the end.
struct InputEvents
{
    // One union slot per event, so a single vector can mix parameter changes, notes and MIDI while
    // each keeps its full size.
    std::vector<AnyEvent> events;
    // ctx holds this object's address, so the list reads this object's events. A copy would still
    // read the events of the object it was copied from, which is why InputEvents are always used
    // where they were built.
    clap_input_events list{this,
                           [] (const clap_input_events* l)
                           { return static_cast<uint32_t> (static_cast<InputEvents*> (l->ctx)->events.size()); },
                           [] (const clap_input_events* l, uint32_t i) -> const clap_event_header*
                           { return &static_cast<InputEvents*> (l->ctx)->events[i].header; }};

    // Sample `time` is relative to the start of the block. The default of 0 applies the change
    // from the first sample.
    void addParam (clap_id id, double value, uint32_t time = 0)
    {
        AnyEvent e{};
        // Header fields: size, time, space id, type, flags. The size is the full event size;
        // addShortParamChange later overwrites it with a smaller one.
        e.param.header = {sizeof (clap_event_param_value), time, coreEventSpaceId, eventParamValue, 0};
        e.param.param_id = id;
        // The four -1 values are CLAP's wildcards: the change applies to the parameter as a whole,
        // not to one note, port, channel or key.
        e.param.note_id = -1;
        e.param.port_index = -1;
        e.param.channel = -1;
        e.param.key = -1;
        e.param.value = value;
        events.push_back (e);
    }

    // A note-on on port 0, channel 0, with a fixed velocity of 0.8. Note id -1 means the host
    // gives no note id.
    void addNoteOn (int key, uint32_t time)
    {
        AnyEvent e{};
        e.note.header = {sizeof (clap_event_note), time, coreEventSpaceId, eventNoteOn, 0};
        e.note.note_id = -1;
        e.note.port_index = 0;
        e.note.channel = 0;
        e.note.key = static_cast<int16_t> (key);
        e.note.velocity = 0.8;
        events.push_back (e);
    }

    // A raw three-byte MIDI message on port 0. The status byte chooses the message, for example
    // 0x90 for note-on and 0x80 for note-off.
    void addMidi (uint8_t status, uint8_t data1, uint8_t data2, uint32_t time)
    {
        AnyEvent e{};
        e.midi.header = {sizeof (clap_event_midi), time, coreEventSpaceId, eventMidi, 0};
        e.midi.port_index = 0;
        e.midi.data[0] = status;
        e.midi.data[1] = data1;
        e.midi.data[2] = data2;
        events.push_back (e);
    }
};

// Collects what the plug-in pushes out. Parameter value events are kept whole; every other event
// type, such as gesture begin and end, only adds to `gestures`. try_push accepts every event.
struct OutputEvents
{
    std::vector<clap_event_param_value> values;
    int gestures = 0;
    clap_output_events list{this, [] (const clap_output_events* l, const clap_event_header* e)
                            {
                                auto& self = *static_cast<OutputEvents*> (l->ctx);
                                // The cast relies on the header's type. Only events typed
                                // eventParamValue are read as clap_event_param_value.
                                if (e->type == eventParamValue)
                                    self.values.push_back (*reinterpret_cast<const clap_event_param_value*> (e));
                                else
                                    ++self.gestures;
                                return true;
                            }};
};

// Writes at most maxChunk bytes per call, as some hosts' streams do.
struct ChunkedOutStream
{
    std::vector<uint8_t> bytes;
    std::size_t maxChunk = 3;
    clap_ostream stream{this,
                        [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t
                        {
                            // The callback is capture-less, so it reaches this object through ctx,
                            // as the list callbacks above do.
                            auto& self = *static_cast<ChunkedOutStream*> (s->ctx);
                            const auto n = std::min<uint64_t> (size, self.maxChunk);
                            const auto* p = static_cast<const uint8_t*> (data);
                            self.bytes.insert (self.bytes.end(), p, p + n);
                            return static_cast<int64_t> (n);
                        }};
};

// Reads at most maxChunk bytes per call; can fail part-way.
struct ChunkedInStream
{
    std::vector<uint8_t> bytes;
    std::size_t position = 0, maxChunk = 5;
    std::size_t failAt = SIZE_MAX;
    clap_istream stream{
        this,
        [] (const clap_istream* s, void* data, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<ChunkedInStream*> (s->ctx);
            // The check happens before the read, so a chunk that crosses failAt still goes through
            // in full. Example: with maxChunk 5 and failAt 8, calls return 5, 5 and then -1 at
            // position 10.
            if (self.position >= self.failAt)
                return -1;
            // Never more than is left, so position can never pass bytes.size(). At the end, n is
            // 0, which the plug-in sees as end of stream.
            const auto n = std::min<uint64_t> ({size, self.maxChunk, self.bytes.size() - self.position});
            // memcpy is skipped when n is 0, so the destination pointer is never touched once the
            // data has run out.
            if (n > 0)
                std::memcpy (data, self.bytes.data() + self.position, n);
            self.position += n;
            return static_cast<int64_t> (n);
        }};

    explicit ChunkedInStream (std::vector<uint8_t> data) : bytes (std::move (data)) {}
};

// Copies a JUCE memory block into a byte vector, so processor-made states can be fed through the
// CLAP stream helpers.
std::vector<uint8_t> toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return {p, p + block.getSize()};
}

// Loads a block into a plug-in through a stream that reads at most `chunk` bytes a call and fails once
// `failAt` bytes have been read.
bool loadState (const clap_plugin* plugin, std::vector<uint8_t> bytes, std::size_t chunk = 5,
                std::size_t failAt = SIZE_MAX)
{
    // The stream lives only for this call. Its ctx points at this local, so the plug-in must not
    // keep the stream after load returns.
    ChunkedInStream in (std::move (bytes));
    in.maxChunk = chunk;
    in.failAt = failAt;
    // Assumes the plug-in offers the state extension. The answer is the plug-in's own verdict on
    // the block; nothing here inspects what was restored.
    return static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState))->load (plugin, &in.stream);
}

//==================================================================================================
// One plug-in instance, created and initialised through the factory.

struct Instance
{
    // Declared before plugin, so the host structure exists before create_plugin receives its
    // address. The destructor body destroys the plugin before this member goes away.
    TestHost testHost;
    // Null when the library, the factory, creation or init failed. Tests assert it is non-null
    // before using any other member.
    const clap_plugin* plugin = nullptr;

    // offerEventLoop must be set before create_plugin, because the plug-in may ask for the host's
    // extensions as soon as init runs.
    explicit Instance (bool offerEventLoop = true)
    {
        testHost.offerEventLoop = offerEventLoop;
        auto& lib = ClapLibrary::get();
        if (lib.factory == nullptr)
            return;

        // Only the plug-in's own id is asked for. Another id is refused, as
        // AnotherIdCreatesNothing checks.
        plugin = lib.factory->create_plugin (lib.factory, &testHost.host, Qrv7ClapIds::pluginId);
        // A plug-in whose init failed is still destroyed. CLAP allows destroy after a failed init,
        // so nothing is left behind.
        if (plugin != nullptr && !plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
        }
    }

    ~Instance()
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // Null when the plug-in does not offer the extension. Callers compare against null before
    // using it, except for params(), which dereferences it.
    template <typename Extension>
    const Extension* ext (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    // Assumes the parameters extension exists. Every test instance of the plug-in offers it.
    const clap_plugin_params& params() const { return *ext<clap_plugin_params> (extParams); }

    // Ids in index order, which the tests treat as ParameterIds::hostOrder. The result of get_info
    // is not checked, so a refused index would contribute id 0.
    std::vector<clap_id> paramIds() const
    {
        std::vector<clap_id> ids;
        for (uint32_t i = 0; i < params().count (plugin); ++i)
        {
            clap_param_info info{};
            params().get_info (plugin, i, &info);
            ids.push_back (info.id);
        }
        return ids;
    }

    // One value per id, in the order of paramIds(). A value the plug-in refuses to report stays
    // -1, which no test expects to match.
    std::vector<double> values() const
    {
        std::vector<double> result;
        for (auto id : paramIds())
        {
            double v = -1.0;
            params().get_value (plugin, id, &v);
            result.push_back (v);
        }
        return result;
    }

    // Sets values while inactive, through flush, as hosts do between activations.
    void flushValues (const std::vector<std::pair<clap_id, double>>& changes)
    {
        // One change per pair, all at time 0. Any values the plug-in pushes back during the flush
        // are discarded.
        InputEvents in;
        for (auto& [id, v] : changes)
            in.addParam (id, v);
        OutputEvents out;
        params().flush (plugin, &in.list, &out.list);
    }

    // The default chunk of 3 bytes forces the plug-in to loop over short writes. Tests that only
    // need the bytes pass a large chunk.
    std::vector<uint8_t> save (std::size_t chunk = 3) const
    {
        ChunkedOutStream out;
        out.maxChunk = chunk;
        const auto* state = ext<clap_plugin_state> (extState);
        // A save failure is recorded as a test failure, but the bytes written so far are still
        // returned.
        EXPECT_TRUE (state->save (plugin, &out.stream));
        return out.bytes;
    }

    bool load (std::vector<uint8_t> bytes, std::size_t chunk = 5, std::size_t failAt = SIZE_MAX) const
    {
        return loadState (plugin, std::move (bytes), chunk, failAt);
    }
};

// The framework's id rule for a parameter identifier: its hash, kept positive (as the VST3 client
// numbers the same parameters).
clap_id expectedIdFor (const char* identifier)
{
    // hashCode returns an int. After the cast to unsigned, the top bit is masked off, so the id
    // stays positive. For example, a hash of -5 becomes 0xFFFFFFFB and then 0x7FFFFFFB.
    return static_cast<clap_id> (juce::String (identifier).hashCode()) & 0x7fffffffu;
}

// What a CLAP host reads for a processor's parameter: a switch's or choice's step (its plain value),
// any other parameter's normalised value.
double hostValueOf (const juce::AudioProcessorParameter& parameter)
{
    // Switches and choices are reported in their plain units. For example, a four-item choice at
    // normalised 2/3 gives step 2.
    if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
        ranged && ranged->isDiscrete())
        return ranged->convertFrom0to1 (ranged->getValue());
    // Continuous parameters are reported as the normalised value, which is already the 0..1 range
    // the CLAP layer uses for them.
    return parameter.getValue();
}

std::unique_ptr<juce::AudioProcessor> makeProcessor()
{
    // Takes ownership of the new processor, so each test's reference processor is destroyed when
    // the test ends.
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

// Runs blocks of noise through an active plug-in on a thread of its own, as a host's audio thread
// does; returns false if any output sample is not finite. Blocks alternate between in-place and
// separate buffers.
bool processOnAudioThread (const clap_plugin* plugin, const std::vector<uint32_t>& blockSizes, int repeats,
                           InputEvents* eventsForFirstBlock, double* peakOut)
{
    // Written on the audio thread and read only after join(). The join makes these writes visible
    // here without atomics.
    bool allFinite = true;
    double peak = 0.0;

    std::thread audio (
        [&]
        {
            // A fixed seed, so every run feeds the same noise and peak bounds behave the same each
            // time.
            std::mt19937 random (7);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            // The result is not checked. A refusal would show up as processError answers, which
            // clear allFinite.
            plugin->start_processing (plugin);
            // Toggled before each block, so the first block is processed in place, the next with
            // separate buffers, and so on.
            bool inPlace = false;

            for (int r = 0; r < repeats; ++r)
            {
                for (auto frames : blockSizes)
                {
                    std::vector<float> inL (frames), inR (frames), outL (frames), outR (frames);
                    for (uint32_t i = 0; i < frames; ++i)
                    {
                        inL[i] = noise (random);
                        inR[i] = noise (random);
                    }

                    inPlace = !inPlace;
                    float* inPtrs[2] = {inL.data(), inR.data()};
                    // In place, the output pointers are the input buffers, so the plug-in must
                    // read each sample before overwriting it.
                    float* outPtrs[2] = {inPlace ? inL.data() : outL.data(), inPlace ? inR.data() : outR.data()};
                    // Fields: 32-bit channel pointers, no 64-bit pointers, 2 channels, latency 0,
                    // constant mask 0 (no channel marked constant).
                    clap_audio_buffer input{inPtrs, nullptr, 2, 0, 0};
                    clap_audio_buffer output{outPtrs, nullptr, 2, 0, 0};

                    InputEvents none;
                    // Only blocks of the first repeat can take the supplied list. The check below
                    // then drops it after the first block that uses it, so the events are
                    // delivered exactly once, at the start of the run.
                    auto* events = (r == 0 && eventsForFirstBlock != nullptr) ? eventsForFirstBlock : &none;
                    // A supplied list that is empty is kept, but it has nothing to deliver, so the
                    // result is the same.
                    if (events->events.size() > 0 && eventsForFirstBlock != nullptr)
                        eventsForFirstBlock = nullptr;
                    OutputEvents out;

                    clap_process process{};
                    // -1 means no steady time is given for the block.
                    process.steady_time = -1;
                    process.frames_count = frames;
                    process.audio_inputs = &input;
                    process.audio_outputs = &output;
                    process.audio_inputs_count = 1;
                    process.audio_outputs_count = 1;
                    process.in_events = &events->list;
                    process.out_events = &out.list;

                    // An error answer marks the run as failed, just as a non-finite sample would.
                    if (plugin->process (plugin, &process) == processError)
                        allFinite = false;

                    for (uint32_t i = 0; i < frames; ++i)
                    {
                        // Reads through outPtrs, so in-place blocks are checked in the buffer the
                        // plug-in overwrote.
                        if (!std::isfinite (outPtrs[0][i]) || !std::isfinite (outPtrs[1][i]))
                            allFinite = false;
                        peak = std::max ({peak, (double) std::abs (outPtrs[0][i]), (double) std::abs (outPtrs[1][i])});
                    }
                }
            }

            // Paired with start_processing on the same thread. CLAP requires both calls on the
            // audio thread.
            plugin->stop_processing (plugin);
        });
    // The lambda captures locals by reference, so the thread must finish before they go out of
    // scope.
    audio.join();

    if (peakOut != nullptr)
        *peakOut = peak;
    return allFinite;
}

// A gtest environment that sets up JUCE's GUI support once for the whole run. Its teardown
// deinitialises the CLAP entry before JUCE shuts down.
class JuceEnvironment : public ::testing::Environment
{
public:
    // Makes JUCE's message manager and GUI support available to the in-process processors and
    // editors the tests create.
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override
    {
        // Deinitialises the entry exactly once, matching the single init in ClapLibrary. It runs
        // before the JUCE initialiser is released, while JUCE is still up.
        if (auto& lib = ClapLibrary::get(); lib.entry != nullptr)
            lib.entry->deinit();
        initialiser.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

//==================================================================================================
// Entry and factory

TEST (ClapEntry, ReportsVersionAndAnswersOnlyThePluginFactory)
{
    // The first call loads the library, or returns the entry already loaded by an earlier test.
    auto& lib = ClapLibrary::get();
    // dlerror() explains why dlopen failed, for example a missing file or an unresolved symbol.
    ASSERT_NE (lib.handle, nullptr) << dlerror();
    ASSERT_NE (lib.entry, nullptr);
    // The entry must declare CLAP 1.2.10 exactly: major, minor and revision are each compared.
    EXPECT_EQ (lib.entry->clap_version.major, 1u);
    EXPECT_EQ (lib.entry->clap_version.minor, 2u);
    EXPECT_EQ (lib.entry->clap_version.revision, 10u);
    EXPECT_NE (lib.factory, nullptr);

    // Ids that name other CLAP factories, plus an empty id and a bare prefix, must each get null.
    // Only the plug-in factory id is answered.
    for (const char* other : {"clap.preset-discovery-factory", "clap.plugin-invalidation-factory", "", "clap"})
        EXPECT_EQ (lib.entry->get_factory (other), nullptr) << other;
}

TEST (ClapEntry, ExportsOnlyTheEntrySymbol)
{
    auto& lib = ClapLibrary::get();
    ASSERT_NE (lib.handle, nullptr);
    // The library's dynamic symbols must not include the processor's creation function or the
    // symbol VST3 hosts look for. Only the CLAP entry is visible to a host.
    EXPECT_EQ (dlsym (lib.handle, "createPluginFilter"), nullptr);
    EXPECT_EQ (dlsym (lib.handle, "GetPluginFactory"), nullptr);
}

// The one plug-in's descriptor; indices past the count answer none (a hostile-call row).
TEST (ClapFactory, DescriptorCarriesThePluginIdentity)
{
    auto& lib = ClapLibrary::get();
    ASSERT_NE (lib.factory, nullptr);
    // The factory holds exactly one plug-in.
    EXPECT_EQ (lib.factory->get_plugin_count (lib.factory), 1u);

    // Index 0 is the only valid index. The index-past-the-count case is one of the rows in
    // ClapHostileCalls.
    const auto* d = lib.factory->get_plugin_descriptor (lib.factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clap_version.major, 1u);
    EXPECT_EQ (d->clap_version.minor, 2u);
    EXPECT_EQ (d->clap_version.revision, 10u);
    EXPECT_STREQ (d->id, "com.trevikvarnell.qrv7");
    EXPECT_STREQ (d->name, "Trevik Varnell QRV-7");
    EXPECT_STREQ (d->vendor, "Trevik Varnell");
    EXPECT_STREQ (d->url, "https://trevikvarnell.example/qrv7");
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");
    EXPECT_STREQ (d->version, "1.0.0");
    EXPECT_STREQ (d->description, "TrevikVarnell_QRV7");

    std::vector<std::string> features;
    // The feature list is a null-terminated array of strings. A null array counts as an empty
    // list.
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    // Order and spelling must match exactly, since hosts may sort or filter on these strings.
    EXPECT_EQ (features, (std::vector<std::string>{"audio-effect", "filter", "distortion", "stereo"}));
}

TEST (ClapFactory, AnotherIdCreatesNothingAndWarnsNamingBothIds)
{
    auto& lib = ClapLibrary::get();
    ASSERT_NE (lib.factory, nullptr);
    // A host of its own, so this refused creation leaves no trace on other tests' hosts.
    TestHost host;

    ::testing::internal::CaptureStdout();
    // Stdout is captured around the call, because the warning under test is printed there.
    const auto* plugin = lib.factory->create_plugin (lib.factory, &host.host, "com.example.someone-else");
    const auto printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (plugin, nullptr);
    // The warning must name both the id asked for and the id the library does serve.
    EXPECT_NE (printed.find ("com.example.someone-else"), std::string::npos) << printed;
    EXPECT_NE (printed.find (Qrv7ClapIds::pluginId), std::string::npos) << printed;
}

//==================================================================================================
// Life cycle and processing

struct ActivationCase
{
    // Rate passed to activate.
    double sampleRate;
    // Sizes of the blocks processed in turn. The largest becomes the activation's maximum frame
    // count.
    std::vector<uint32_t> blockSizes;
};

// A value-parameterised suite. Each case under INSTANTIATE_TEST_SUITE_P runs the same test at its
// own rate and block pattern.
class ClapProcessing : public ::testing::TestWithParam<ActivationCase>
{
};

TEST_P (ClapProcessing, ProcessesOnAnAudioThreadWithFiniteOutput)
{
    const auto& c = GetParam();
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    // The activation's maximum is the largest block the case uses, so no block goes past what was
    // activated.
    const auto maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
    // Arguments: sample rate, minimum frames (1), maximum frames.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, c.sampleRate, 1, maxBlock));

    // Automation inside the first block, on the audio thread: sweep the cutoff, a MIDI note and a
    // note event that the processor accepts and ignores.
    InputEvents events;
    // The parameter id the host derives from the identifier, the same way the CLAP layer does.
    const auto cutId = expectedIdFor (ParameterIds::cutL);
    const auto first = c.blockSizes.front();
    events.addParam (cutId, 0.2, 0);
    // Event times scale with the first block. For 64 frames: note at 21, second cutoff change at
    // 32, MIDI at 63. For a first block of 1 frame, all four events fall on sample 0.
    events.addNoteOn (60, first / 3);
    events.addParam (cutId, 0.8, first / 2);
    events.addMidi (0x90, 64, 100, first - 1);

    // About 50 ms of audio at the largest block, and at least one pass. For example, 44100 × 0.05
    // = 2205, and 2205 / 512 gives 4 repeats.
    const auto repeats = std::max (1, static_cast<int> (c.sampleRate * 0.05) / static_cast<int> (maxBlock));
    double peak = 0.0;
    EXPECT_TRUE (processOnAudioThread (instance.plugin, c.blockSizes, repeats, &events, &peak));
    // Noise at ±0.5 in, so a peak this small would mean the plug-in output silence. The upper
    // bound catches a filter running away.
    EXPECT_GT (peak, 1.0e-4); // the filtered noise comes through
    EXPECT_LT (peak, 100.0);

    double cut = 0.0;
    instance.params().get_value (instance.plugin, cutId, &cut);
    // The parameter must report the value of the last change in the block, not an in-between or
    // smoothed value.
    EXPECT_NEAR (cut, 0.8, 1.0e-6); // the last automation value holds

    instance.plugin->deactivate (instance.plugin);

    // A second activation at another rate works on the same instance.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, c.sampleRate * 0.5, 1, maxBlock));
    // Two repeats of one maximum-sized block, without events and without reading the peak.
    EXPECT_TRUE (processOnAudioThread (instance.plugin, {maxBlock}, 2, nullptr, nullptr));
    instance.plugin->deactivate (instance.plugin);
}

// The block patterns include single frames and sizes that are not powers of two, so in-block
// splitting and the in-place/separate alternation meet odd lengths.
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ClapProcessing,
                          ::testing::Values (ActivationCase{44100.0, {64, 512, 1, 100}},
                                             ActivationCase{48000.0, {256, 37, 1, 255}},
                                             ActivationCase{96000.0, {1024, 128, 3}}));

// Runs one stereo signal through an instance, activated for it, in blocks of the given sizes, on a
// thread of its own; events[i] go with block i. Returns the left and right output.
std::vector<float> renderInBlocks (Instance& instance, const std::vector<uint32_t>& blocks,
                                   std::vector<InputEvents>& events)
{
    // Stays empty when there is no plug-in. Callers compare the results, so a failed instance
    // makes the comparison fail.
    std::vector<float> output;
    if (instance.plugin == nullptr)
        return output;

    // Activated for the sum of the blocks, so no block can exceed the maximum.
    uint32_t total = 0;
    for (auto b : blocks)
        total += b;
    // The activation result is not checked. A refusal shows up as output that differs from the
    // reference.
    instance.plugin->activate (instance.plugin, 48000.0, 1, total);

    std::thread audio (
        [&]
        {
            instance.plugin->start_processing (instance.plugin);
            uint32_t position = 0;
            for (std::size_t b = 0; b < blocks.size(); ++b)
            {
                // The sine and cosine continue across block boundaries through `position`, so
                // cutting the same signal into different blocks feeds identical samples.
                std::vector<float> l (blocks[b]), r (blocks[b]);
                for (uint32_t i = 0; i < blocks[b]; ++i)
                {
                    l[i] = 0.3f * std::sin (0.05f * (float) (position + i));
                    r[i] = 0.3f * std::cos (0.031f * (float) (position + i));
                }
                float* ptrs[2] = {l.data(), r.data()};
                clap_audio_buffer buffer{ptrs, nullptr, 2, 0, 0};
                OutputEvents out;
                // The same buffer is both input and output, so processing is in place. Aggregate
                // order: steady time, frames, transport, inputs, outputs, input count, output
                // count, input events, output events.
                clap_process process{-1, blocks[b], nullptr, &buffer, &buffer, 1, 1, &events[b].list, &out.list};
                instance.plugin->process (instance.plugin, &process);
                // Each block appends its left samples, then its right. For blocks {100, 156} the
                // vector holds L0–99, R0–99, L100–255, R100–255.
                output.insert (output.end(), l.begin(), l.end());
                output.insert (output.end(), r.begin(), r.end());
                position += blocks[b];
            }
            instance.plugin->stop_processing (instance.plugin);
        });
    audio.join();
    // Deactivated on this thread, after the audio thread has stopped processing and been joined.
    instance.plugin->deactivate (instance.plugin);
    return output;
}

// The same through a fresh instance.
std::vector<float> renderInBlocks (const std::vector<uint32_t>& blocks, std::vector<InputEvents>& events)
{
    // A fresh default instance, so only the blocks and events decide the output.
    Instance instance;
    return renderInBlocks (instance, blocks, events);
}

TEST (ClapProcessing, AutomationTakesEffectAtItsOwnSample)
{
    // The engine switch is not smoothed: the change shows at once where it is applied.
    const auto engineId = expectedIdFor (ParameterIds::engine);

    // One block with the engine change at sample 100.
    std::vector<InputEvents> oneBlock (1);
    oneBlock[0].addParam (engineId, 0.0, 100);
    const auto split = renderInBlocks ({256}, oneBlock);

    std::vector<InputEvents> twoBlocks (2);
    // The same change at the start of the second block, which begins at sample 100. This is how a
    // host that cuts blocks at events would deliver it.
    twoBlocks[1].addParam (engineId, 0.0, 0);
    const auto reference = renderInBlocks ({100, 156}, twoBlocks);

    // Same samples as a host that cut the block at the event itself (blocks are laid out as
    // left then right per call, so compare per channel).
    ASSERT_EQ (split.size(), 512u);
    ASSERT_EQ (reference.size(), 512u);
    for (std::size_t i = 0; i < 256; ++i)
    {
        // Index mapping into the reference. The second block's left channel starts after the first
        // block's 100 left and 100 right samples, at index 200; its right channel starts at 356.
        // For example, i = 150 maps to left 250 and right 406.
        const auto refL = i < 100 ? reference[i] : reference[200 + (i - 100)];
        const auto refR = i < 100 ? reference[100 + i] : reference[356 + (i - 100)];
        // Exact equality: with an unsmoothed switch, any sample out of place would show.
        ASSERT_EQ (split[i], refL) << "left sample " << i;
        ASSERT_EQ (split[256 + i], refR) << "right sample " << i;
    }

    // Applied at the start of the block instead, the output differs: the test can tell.
    std::vector<InputEvents> atStart (1);
    atStart[0].addParam (engineId, 0.0, 0);
    // Proves the comparison can fail, so the equality above is not satisfied trivially.
    EXPECT_NE (renderInBlocks ({256}, atStart), split);
}

TEST (ClapProcessing, RefusesABlockLargerThanActivatedFor)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    // The largest block the plug-in may receive is 64 frames.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 64));

    std::vector<float> l (128), r (128);
    float* ptrs[2] = {l.data(), r.data()};
    clap_audio_buffer buffer{ptrs, nullptr, 2, 0, 0};
    InputEvents none;
    OutputEvents out;
    // A block of 128 frames, twice the activated maximum. The buffers hold 128 frames, so only the
    // limit can make the plug-in refuse.
    clap_process process{-1, 128, nullptr, &buffer, &buffer, 1, 1, &none.list, &out.list};
    instance.plugin->start_processing (instance.plugin);
    EXPECT_EQ (instance.plugin->process (instance.plugin, &process), processError);
    instance.plugin->stop_processing (instance.plugin);
    instance.plugin->deactivate (instance.plugin);
}

// What the host hears from blocks of a sine, in place or not, with a block of `hostileFrames`
// frames (none for 0) offered before each block after the first, carrying a cutoff change; the
// answers to those blocks and whether the buffers they came with were left as they were.
struct HostileBlockRun
{
    // Left then right samples of each ordinary block, in the order they were processed.
    std::vector<float> output;
    // The plug-in's answer to each over-long block, one entry per block offered.
    std::vector<clap_process_status> answers;
    // Cleared as soon as any over-long block changed a sample of its buffers.
    bool buffersUntouched = true;
    // The cutoff after all the blocks. An over-long block's change to 0.9 must not show here.
    double cutoffAfter = -1.0;
};

HostileBlockRun runWithHostileBlocks (uint32_t maxFrames, uint32_t hostileFrames, bool inPlace)
{
    HostileBlockRun run;
    Instance instance;
    // Returns an empty run when creation or activation fails. The caller's size assertion on the
    // reference output then fails.
    if (instance.plugin == nullptr || !instance.plugin->activate (instance.plugin, 48000.0, 1, maxFrames))
        return run;

    const auto cutId = expectedIdFor (ParameterIds::cutL);
    // Captures inPlace, so each call uses the same arrangement as the run. In place, the outputs
    // are the inputs.
    const auto processBlock = [&] (uint32_t frames, std::vector<float>& l, std::vector<float>& r,
                                   std::vector<float>& outL, std::vector<float>& outR, InputEvents& events)
    {
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {inPlace ? l.data() : outL.data(), inPlace ? r.data() : outR.data()};
        clap_audio_buffer input{in, nullptr, 2, 0, 0}, output{out, nullptr, 2, 0, 0};
        OutputEvents outEvents;
        clap_process process{-1, frames, nullptr, &input, &output, 1, 1, &events.list, &outEvents.list};
        return instance.plugin->process (instance.plugin, &process);
    };

    std::thread audio (
        [&]
        {
            instance.plugin->start_processing (instance.plugin);
            // Four ordinary blocks. Over-long blocks go before blocks 1, 2 and 3, which makes
            // three answers.
            for (uint32_t b = 0; b < 4; ++b)
            {
                if (b > 0 && hostileFrames != 0)
                {
                    // Values the plug-in's processing would overwrite. If they survive, the
                    // refused block neither read into nor wrote the buffers.
                    constexpr float inputMark = 0.25f, outputMark = -7.0f;
                    // The buffers hold only maxFrames samples even when the block claims up to
                    // 0xFFFFFFFF. The plug-in must not act on the claimed count.
                    std::vector<float> l (maxFrames, inputMark), r (l), outL (maxFrames, outputMark), outR (outL);
                    InputEvents change;
                    // The change arrives with a refused block, so it must be dropped together with
                    // the block.
                    change.addParam (cutId, 0.9, 0);
                    run.answers.push_back (processBlock (hostileFrames, l, r, outL, outR, change));

                    const auto all = [] (const std::vector<float>& v, float x)
                    { return std::all_of (v.begin(), v.end(), [x] (float s) { return s == x; }); };
                    // In place, the outputs are the input buffers, so checking the inputs covers
                    // them.
                    run.buffersUntouched = run.buffersUntouched && all (l, inputMark) && all (r, inputMark) &&
                                           (inPlace || (all (outL, outputMark) && all (outR, outputMark)));
                }

                std::vector<float> l (maxFrames), r (maxFrames), outL (maxFrames), outR (maxFrames);
                for (uint32_t i = 0; i < maxFrames; ++i)
                {
                    // The signal depends only on the block index, so runs with and without the
                    // over-long blocks feed identical audio.
                    l[i] = 0.3f * std::sin (0.05f * (float) (b * maxFrames + i));
                    r[i] = 0.3f * std::cos (0.031f * (float) (b * maxFrames + i));
                }
                InputEvents none;
                // The answer is not recorded. The comparison of outputs with the reference run
                // decides instead.
                processBlock (maxFrames, l, r, outL, outR, none);
                // The samples the host hears are in the input buffers in place, otherwise in the
                // separate outputs.
                const auto& heardL = inPlace ? l : outL;
                const auto& heardR = inPlace ? r : outR;
                run.output.insert (run.output.end(), heardL.begin(), heardL.end());
                run.output.insert (run.output.end(), heardR.begin(), heardR.end());
            }
            instance.plugin->stop_processing (instance.plugin);
        });
    audio.join();

    // Read after the thread has joined, on this thread.
    instance.params().get_value (instance.plugin, cutId, &run.cutoffAfter);
    instance.plugin->deactivate (instance.plugin);
    return run;
}

// A count past the activated maximum is an error however large (also where it no longer fits an
// int): the block touches neither the buffers nor the parameters, and the blocks after it are the
// blocks of a host that never sent it.
TEST (ClapProcessing, ABlockCountPastTheActivatedMaximumIsAnErrorThatChangesNothing)
{
    // Each run is activated for 256 frames.
    constexpr uint32_t maxFrames = 256;

    for (const auto inPlace : {false, true})
    {
        // Run without over-long blocks: no answers are recorded, and its output and cutoff are the
        // baseline.
        const auto reference = runWithHostileBlocks (maxFrames, 0, inPlace);
        // 4 blocks × 2 channels × 256 frames = 2048 samples.
        ASSERT_EQ (reference.output.size(), 4u * 2u * maxFrames);

        // One past the limit; 0x80000000, the first count above the int range; and the largest
        // count.
        for (const auto frames : {maxFrames + 1, 0x80000000u, 0xFFFFFFFFu})
        {
            const auto run = runWithHostileBlocks (maxFrames, frames, inPlace);
            const auto where = ::testing::Message() << frames << (inPlace ? " in place" : " separate");
            // Exactly three errors, one for each over-long block.
            EXPECT_EQ (run.answers, std::vector<clap_process_status> (3, processError)) << where;
            EXPECT_TRUE (run.buffersUntouched) << where;
            EXPECT_EQ (run.cutoffAfter, reference.cutoffAfter) << where;
            // The ordinary blocks must sound exactly as if the over-long ones had never been sent.
            EXPECT_EQ (run.output, reference.output) << where;
        }
    }
}

//==================================================================================================
// Parameters

TEST (ClapParams, TwentyOneParametersWithIdsFromTheirIdentifiers)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    auto processor = makeProcessor();
    const auto& juceParams = processor->getParameters();

    // The CLAP count and the processor's count must agree, so index i refers to the same parameter
    // on both sides.
    ASSERT_EQ (instance.params().count (instance.plugin), 21u);
    ASSERT_EQ (juceParams.size(), 21);

    std::vector<clap_id> ids;
    // Index i in the CLAP list corresponds to hostOrder[i] and to the processor's parameter i.
    for (uint32_t i = 0; i < 21; ++i)
    {
        clap_param_info info{};
        ASSERT_TRUE (instance.params().get_info (instance.plugin, i, &info));
        // The id must be the masked hash of the identifier, so hosts and tests can compute it
        // without asking.
        EXPECT_EQ (info.id, expectedIdFor (ParameterIds::hostOrder[i])) << ParameterIds::hostOrder[i];
        // Names are compared as the processor gives them with up to 255 characters.
        EXPECT_STREQ (info.name, juceParams[(int) i]->getName (255).toRawUTF8());
        EXPECT_STREQ (info.module, "");
        EXPECT_NE (info.flags & paramIsAutomatable, 0u);
        ids.push_back (info.id);

        // Stepped parameters use other ranges and units, and are checked separately.
        if (juceParams[(int) i]->isDiscrete())
            continue; // stepped: see ClapSteppedParams
        EXPECT_EQ (info.flags & paramIsStepped, 0u);
        // Continuous parameters are exposed normalised, 0 to 1, so their default and value are
        // normalised as well.
        EXPECT_EQ (info.min_value, 0.0);
        EXPECT_EQ (info.max_value, 1.0);
        EXPECT_DOUBLE_EQ (info.default_value, juceParams[(int) i]->getDefaultValue());

        double value = -1.0;
        ASSERT_TRUE (instance.params().get_value (instance.plugin, info.id, &value));
        EXPECT_DOUBLE_EQ (value, juceParams[(int) i]->getValue());
    }

    // Sorted, so adjacent_find finds any duplicate. No adjacent pair may be equal.
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::adjacent_find (ids.begin(), ids.end()), ids.end()) << "ids must be unique";

    clap_param_info info{};
    // Index 21 is one past the last parameter.
    EXPECT_FALSE (instance.params().get_info (instance.plugin, 21, &info));
    double v = 0.0;
    EXPECT_FALSE (instance.params().get_value (instance.plugin, invalidId, &v));

    // Another instance numbers its parameters the same way.
    Instance second;
    // Ids depend only on the identifiers, so a second instance must list the same ids in the same
    // order.
    EXPECT_EQ (second.paramIds(), instance.paramIds());
}

TEST (ClapParams, TextsMatchTheProcessorsOwnTextFunctions)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    auto processor = makeProcessor();
    const auto& juceParams = processor->getParameters();
    const auto& p = instance.params();

    for (int i = 0; i < juceParams.size(); ++i)
    {
        auto* reference = juceParams[i];
        // Identifier at the same index as the processor parameter, as established by the test
        // before.
        const auto id = expectedIdFor (ParameterIds::hostOrder[(std::size_t) i]);
        if (reference->isDiscrete())
            continue; // stepped: see ClapSteppedParams

        // Samples across the normalised range, including both ends.
        for (double v : {0.0, 0.1, 0.25, 0.5, 0.77, 0.999, 1.0})
        {
            char text[256];
            ASSERT_TRUE (p.value_to_text (instance.plugin, id, v, text, sizeof (text)));
            // The processor's text at the same normalised value, with the same character limit.
            const auto expected = reference->getText ((float) v, 255);
            EXPECT_EQ (juce::String::fromUTF8 (text), expected)
                << ParameterIds::hostOrder[(std::size_t) i] << " at " << v;

            double parsed = -1.0;
            ASSERT_TRUE (p.text_to_value (instance.plugin, id, text, &parsed));
            // Compared as floats, since the processor parses text to float precision.
            EXPECT_FLOAT_EQ ((float) parsed, reference->getValueForText (expected));
        }
    }

    // Choices and switches read their own texts back exactly.
    for (auto* identifier : {ParameterIds::lfowave, ParameterIds::engine, ParameterIds::os, ParameterIds::link})
    {
        const auto id = expectedIdFor (identifier);
        for (double v : {0.0, 1.0})
        {
            char text[256];
            double parsed = -1.0;
            ASSERT_TRUE (p.value_to_text (instance.plugin, id, v, text, sizeof (text)));
            ASSERT_TRUE (p.text_to_value (instance.plugin, id, text, &parsed));
            EXPECT_DOUBLE_EQ (parsed, v) << identifier << " " << text;
        }
    }

    // A small buffer gets a truncated, terminated text; unknown ids are refused.
    char small[4] = {'x', 'x', 'x', 'x'};
    // 3.0 is the last engine step.
    ASSERT_TRUE (p.value_to_text (instance.plugin, expectedIdFor (ParameterIds::engine), 3.0, small, sizeof (small)));
    EXPECT_EQ (small[3], '\0');
    EXPECT_EQ (std::string (small), "Del"); // "Delta (EE - VA)"
    double parsed = 0.0;
    // invalidId belongs to no parameter, so text for it is refused in both directions.
    EXPECT_FALSE (p.value_to_text (instance.plugin, invalidId, 0.5, small, sizeof (small)));
    EXPECT_FALSE (p.text_to_value (instance.plugin, invalidId, "1", &parsed));
}

TEST (ClapParams, FlushWhileInactiveAppliesValuesWithoutEchoingThem)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto mixId = expectedIdFor (ParameterIds::mix);
    const auto engineId = expectedIdFor (ParameterIds::engine);

    InputEvents in;
    in.addParam (mixId, 0.3);
    in.addParam (engineId, 1.0);
    // A value far outside the 0..1 range must be clamped, not refused.
    in.addParam (expectedIdFor (ParameterIds::level), 7.0); // out of range: limited to 1
    // An unknown id must be skipped while the other changes still apply.
    in.addParam (invalidId, 0.5);                           // unknown: ignored
    OutputEvents out;
    instance.params().flush (instance.plugin, &in.list, &out.list);

    double v = 0.0;
    instance.params().get_value (instance.plugin, mixId, &v);
    EXPECT_NEAR (v, 0.3, 1.0e-6);
    instance.params().get_value (instance.plugin, engineId, &v);
    EXPECT_DOUBLE_EQ (v, 1.0);
    instance.params().get_value (instance.plugin, expectedIdFor (ParameterIds::level), &v);
    EXPECT_DOUBLE_EQ (v, 1.0);
    // The host supplied these values itself, so the plug-in must not push them back, nor any
    // gestures.
    EXPECT_TRUE (out.values.empty());
    EXPECT_EQ (out.gestures, 0);
}

//==================================================================================================
// Stepped parameters and typed text

struct SteppedSpec
{
    // Parameter identifier.
    const char* id;
    // Last step and default step, in the plain units the CLAP layer uses for stepped parameters.
    double maximum, defaultValue;
};

// The maximum is the last step index, so 3.0 means four steps (0 to 3) and 1.0 a two-state switch.
const SteppedSpec steppedParameters[] = {
    {ParameterIds::link, 1.0, 1.0},     {ParameterIds::stereoinv, 1.0, 0.0}, {ParameterIds::vcain, 1.0, 0.0},
    {ParameterIds::gatemode, 1.0, 0.0}, {ParameterIds::lfowave, 3.0, 0.0},   {ParameterIds::os, 1.0, 1.0},
    {ParameterIds::engine, 3.0, 1.0},
};

// The first ranged parameter whose paramID matches. If none does, the test fails and null is
// returned, which callers assert against.
juce::RangedAudioParameter* referenceParameter (juce::AudioProcessor& processor, const char* id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged && ranged->paramID == id)
            return ranged;
    ADD_FAILURE() << "no parameter " << id;
    return nullptr;
}

// Linear search by id through the CLAP list. If not found, the test fails and a zeroed info is
// returned.
clap_param_info infoFor (const Instance& instance, clap_id id)
{
    for (uint32_t i = 0; i < instance.params().count (instance.plugin); ++i)
    {
        clap_param_info info{};
        if (instance.params().get_info (instance.plugin, i, &info) && info.id == id)
            return info;
    }
    ADD_FAILURE() << "no parameter " << id;
    return {};
}

std::string textOf (const Instance& instance, clap_id id, double value)
{
    // Zero-filled, so a refused call returns an empty string rather than garbage.
    char text[256]{};
    EXPECT_TRUE (instance.params().value_to_text (instance.plugin, id, value, text, sizeof (text)));
    return text;
}

double valueOf (const Instance& instance, clap_id id)
{
    // Stays -1 if the plug-in refuses the id.
    double value = -1.0;
    EXPECT_TRUE (instance.params().get_value (instance.plugin, id, &value));
    return value;
}

TEST (ClapSteppedParams, SwitchesAndChoicesAreSteppedOnTheirItemIndices)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    auto processor = makeProcessor();

    for (const auto& expected : steppedParameters)
    {
        SCOPED_TRACE (expected.id);
        const auto id = expectedIdFor (expected.id);
        const auto info = infoFor (instance, id);
        // Exactly these two flags and no others, such as read-only or hidden.
        EXPECT_EQ (info.flags, paramIsStepped | paramIsAutomatable);
        EXPECT_EQ (info.min_value, 0.0);
        EXPECT_EQ (info.max_value, expected.maximum);
        // Compared exactly: defaults are whole steps.
        EXPECT_EQ (info.default_value, expected.defaultValue);
        EXPECT_EQ (valueOf (instance, id), expected.defaultValue);

        // Each step shows its item's text and reads back from it.
        auto* reference = referenceParameter (*processor, expected.id);
        ASSERT_NE (reference, nullptr);
        // Steps are small whole numbers, so counting in doubles reaches the maximum exactly.
        for (double step = 0.0; step <= expected.maximum; step += 1.0)
        {
            const auto text = textOf (instance, id, step);
            // The processor's getText expects a normalised value, so the step is normalised first.
            EXPECT_EQ (juce::String (text), reference->getText (reference->convertTo0to1 ((float) step), 255));
            double parsed = -1.0;
            EXPECT_TRUE (instance.params().text_to_value (instance.plugin, id, text.c_str(), &parsed));
            EXPECT_EQ (parsed, step) << text;
        }
    }
}

TEST (ClapSteppedParams, InBetweenValuesReadBackAsTheProcessorHoldsThemBeforeAndAfterASaveAndLoad)
{
    Instance source, target;
    ASSERT_NE (source.plugin, nullptr);
    ASSERT_NE (target.plugin, nullptr);
    const auto ids = source.paramIds();

    // A fixed seed, so the 100 rounds are the same in every run.
    std::mt19937 random (13);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    for (int round = 0; round < 100; ++round)
    {
        // Automation's in-between values: anywhere on a stepped parameter's range, any double on the
        // others; the first round holds the classic case of 0.992 to a switch.
        std::vector<std::pair<clap_id, double>> changes;
        for (auto id : ids)
        {
            const auto info = infoFor (source, id);
            // Round 0 puts 0.992 on every parameter. Later rounds use random positions on the
            // range.
            const auto v = round == 0 ? 0.992 : unit (random);
            // Maps the fraction onto the range. For example, 0.992 on the engine's 0..3 is 2.976,
            // and on a normalised parameter it stays 0.992.
            changes.emplace_back (id, info.min_value + v * (info.max_value - info.min_value));
        }
        // Flushed while inactive, as a host changes values between activations.
        source.flushValues (changes);
        const auto before = source.values();
        // A chunk of 1000 bytes just speeds up the save. The small-chunk behaviour is covered by
        // the state tests.
        const auto block = source.save (1000);

        // A step is a whole step, the one the processor holds (as its saved state shows).
        auto processor = makeProcessor();
        // The saved block shows what the plug-in's processor actually holds.
        processor->setStateInformation (block.data(), (int) block.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            if ((infoFor (source, ids[i]).flags & paramIsStepped) != 0)
            {
                // A stepped value must read back as a whole step, never as the in-between value
                // the host sent.
                EXPECT_EQ (before[i], std::round (before[i])) << ParameterIds::hostOrder[i];
                // The step must be the processor's own step, taken from the saved state.
                EXPECT_EQ (before[i], hostValueOf (*processor->getParameters()[(int) i])) << ParameterIds::hostOrder[i];
            }
        }
        // 0.992 on a 0..1 switch must read back as 1, so the value is rounded to the nearest step,
        // not truncated.
        if (round == 0)
            EXPECT_EQ (valueOf (source, expectedIdFor (ParameterIds::link)), 1.0);

        // Saved and loaded, in another instance and in the same one: exactly the values read before.
        ASSERT_TRUE (target.load (block));
        // A different instance restored from the block must read exactly the values read before
        // the save.
        EXPECT_EQ (target.values(), before) << "round " << round;
        ASSERT_TRUE (source.load (block));
        // Loading into the instance that produced the block must leave its values exactly as they
        // were.
        EXPECT_EQ (source.values(), before) << "round " << round;
    }
}

TEST (ClapSteppedParams, AutomationOfAStepReachesTheProcessorAsAWholeStep)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 256));

    InputEvents events;
    // 2.4 on the engine's 0..3 must become step 2.
    events.addParam (expectedIdFor (ParameterIds::engine), 2.4, 10);
    // 0.7 on a two-state switch must become step 1.
    events.addParam (expectedIdFor (ParameterIds::gatemode), 0.7, 20);
    events.addParam (expectedIdFor (ParameterIds::lfowave), 7.0, 30); // beyond the range: the last item
    ASSERT_TRUE (processOnAudioThread (instance.plugin, {256}, 1, &events, nullptr));
    // Values are read after deactivation, on this thread.
    instance.plugin->deactivate (instance.plugin);

    EXPECT_EQ (valueOf (instance, expectedIdFor (ParameterIds::engine)), 2.0);
    EXPECT_EQ (valueOf (instance, expectedIdFor (ParameterIds::gatemode)), 1.0);
    EXPECT_EQ (valueOf (instance, expectedIdFor (ParameterIds::lfowave)), 3.0);
}

TEST (ClapTypedText, TypingAShownTextSetsTheValueThatWasShown)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto& p = instance.params();

    // Values away from the defaults, then each parameter's shown text typed back.
    instance.flushValues ({{expectedIdFor (ParameterIds::cutL), 0.4321},
                           {expectedIdFor (ParameterIds::resL), 0.62},
                           {expectedIdFor (ParameterIds::envrel), 0.93},
                           {expectedIdFor (ParameterIds::envdepth), 0.31},
                           {expectedIdFor (ParameterIds::drive), 0.8},
                           {expectedIdFor (ParameterIds::level), 0.4971},
                           {expectedIdFor (ParameterIds::engine), 2.0},
                           {expectedIdFor (ParameterIds::stereoinv), 1.0}});

    // For every parameter, the current text is typed back and applied. The text shown afterwards
    // must be unchanged.
    for (auto id : instance.paramIds())
    {
        const auto shown = textOf (instance, id, valueOf (instance, id));
        double typed = -1.0;
        ASSERT_TRUE (p.text_to_value (instance.plugin, id, shown.c_str(), &typed)) << shown;
        instance.flushValues ({{id, typed}});
        EXPECT_EQ (textOf (instance, id, valueOf (instance, id)), shown);
    }

    // Texts at a threshold, whose number alone would show as the neighbouring text.
    for (const auto& [identifier, shown] : {std::pair{ParameterIds::cutL, "1000 Hz"},
                                            {ParameterIds::cutR, "10.00 kHz"},
                                            {ParameterIds::level, "-0.0 dB"},
                                            {ParameterIds::envatt, "10.0 ms"},
                                            {ParameterIds::lforate, "1.00 Hz"}})
    {
        const auto id = expectedIdFor (identifier);
        double typed = -1.0;
        ASSERT_TRUE (p.text_to_value (instance.plugin, id, shown, &typed)) << shown;
        instance.flushValues ({{id, typed}});
        EXPECT_EQ (textOf (instance, id, valueOf (instance, id)), shown);
    }

    // Typed forms in the host's units: normalised for a float, the step for a switch or a choice;
    // text that is no value is refused.
    auto processor = makeProcessor();
    // The plain value is in the processor's units: a level as a gain factor, a frequency in Hz, a
    // time in ms, a choice as its step.
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    const Case cases[] = {
        {ParameterIds::resL, "25 %", 0.25f}, {ParameterIds::level, "-6.0 dB", 0.501187f},
        {ParameterIds::cutL, "2k", 2000.0f}, {ParameterIds::envrel, "1.00 s", 1000.0f},
        {ParameterIds::engine, "ee", 1.0f},  {ParameterIds::engine, "split", 2.0f},
        {ParameterIds::os, "4x", 1.0f},      {ParameterIds::link, "off", 0.0f},
        {ParameterIds::lfowave, "3", 3.0f},
    };
    for (const auto& c : cases)
    {
        auto& reference = *referenceParameter (*processor, c.id);
        // Expected host value: for a stepped parameter, the step itself; for any other, the
        // processor's normalisation of the plain value.
        const auto expected = reference.isDiscrete() ? (double) c.plain : (double) reference.convertTo0to1 (c.plain);
        double typed = -1.0;
        ASSERT_TRUE (p.text_to_value (instance.plugin, expectedIdFor (c.id), c.text, &typed)) << c.id << " " << c.text;
        EXPECT_NEAR (typed, expected, 1.0e-6) << c.id << " " << c.text;
    }

    double untouched = -1.0;
    // Empty text, text that is not a number, and a number in the wrong unit must each be refused.
    for (const auto* garbage : {"", "abc", "2 ms"})
        EXPECT_FALSE (p.text_to_value (instance.plugin, expectedIdFor (ParameterIds::cutL), garbage, &untouched));
    // A letter that is no item of the choice must be refused.
    EXPECT_FALSE (p.text_to_value (instance.plugin, expectedIdFor (ParameterIds::lfowave), "s", &untouched));
    // A refused parse must never write to the output value.
    EXPECT_EQ (untouched, -1.0);
}

//==================================================================================================
// State

std::vector<std::pair<clap_id, double>> someSettings()
{
    // Values away from the defaults on both continuous and stepped parameters. Each state test
    // applies them by flush.
    return {{expectedIdFor (ParameterIds::cutL), 0.31},    {expectedIdFor (ParameterIds::resR), 0.9},
            {expectedIdFor (ParameterIds::envdepth), 0.7}, {expectedIdFor (ParameterIds::link), 0.0},
            {expectedIdFor (ParameterIds::lfowave), 1.0},  {expectedIdFor (ParameterIds::engine), 0.0},
            {expectedIdFor (ParameterIds::os), 0.0},       {expectedIdFor (ParameterIds::drive), 0.6}};
}

TEST (ClapState, RoundTripsThroughStreamsThatMoveAFewBytesAtATime)
{
    Instance source;
    ASSERT_NE (source.plugin, nullptr);
    source.flushValues (someSettings());
    // Three bytes a call, so the plug-in must loop over short writes.
    const auto block = source.save (3);

    // More than the 8-byte header and the final byte, so there is some text between them.
    ASSERT_GT (block.size(), 9u);
    // The first four bytes are the block's magic, which the junk test below also uses.
    EXPECT_EQ (std::string (block.begin(), block.begin() + 4), "VC2!");
    // The block ends in a zero byte. freshStateText relies on this when it cuts the text out.
    EXPECT_EQ (block.back(), 0);

    Instance target;
    ASSERT_NE (target.plugin, nullptr);
    // Compared with the count after load, so rescans from creation or init do not count.
    const auto rescansBefore = target.testHost.rescans.load();
    // Five bytes a call, so the plug-in must loop over short reads as well.
    ASSERT_TRUE (target.load (block, 5));
    EXPECT_GT (target.testHost.rescans.load(), rescansBefore); // the host is told to re-read the values

    const auto expected = source.values();
    const auto restored = target.values();
    ASSERT_EQ (restored.size(), expected.size());
    // Compared within 1e-6 per parameter, labelled with the identifier.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1.0e-6) << ParameterIds::hostOrder[i];

    // Exact byte equality: the loading instance saves the same block, so nothing was added or lost
    // in the round trip.
    EXPECT_EQ (target.save (1000), block); // nothing else is added to the block
}

TEST (ClapState, JunkIsRefusedAndChangesNothing)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    instance.flushValues (someSettings());
    // The state every refused load must leave untouched.
    const auto before = instance.save();

    auto otherRoot = before;
    // std::end of the literal points past its terminating zero, so subtracting 1 searches for the
    // six characters only.
    const auto tag = std::search (otherRoot.begin(), otherRoot.end(), std::begin ("TVQRV7"), std::end ("TVQRV7") - 1);
    ASSERT_NE (tag, otherRoot.end());
    *tag = 'X';

    // Zeroes bytes 4 to 7, where the out-of-memory row below writes the length of the block's
    // text.
    auto zeroLength = before;
    std::fill (zeroLength.begin() + 4, zeroLength.begin() + 8, 0);

    const std::string notXml = "VC2!\x0c\0\0\0not xml <<<\0";
    // An empty stream, the magic alone, the magic followed by zeros, and bytes with no magic,
    // followed by the cases built above.
    const std::vector<std::vector<uint8_t>> junk{
        {},
        {'V', 'C', '2', '!'},
        {'V', 'C', '2', '!', 0, 0, 0, 0, 0},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
        std::vector<uint8_t> (notXml.begin(), notXml.end()),
        otherRoot,
        zeroLength,
    };

    for (std::size_t i = 0; i < junk.size(); ++i)
    {
        // Each refusal must leave a save byte-for-byte identical to the save before.
        EXPECT_FALSE (instance.load (junk[i])) << "junk " << i;
        EXPECT_EQ (instance.save(), before) << "junk " << i;
    }

    // A stream that fails part-way is refused too.
    auto valid = makeProcessor();
    juce::MemoryBlock fresh;
    valid->getStateInformation (fresh);
    // The stream fails after 20 bytes: four reads of 5, then -1. The state must stay as it was.
    EXPECT_FALSE (instance.load (toBytes (fresh), 5, 20));
    EXPECT_EQ (instance.save(), before);

    // The same fresh block, read completely, is accepted.
    EXPECT_TRUE (instance.load (toBytes (fresh)));
    // The fresh block holds defaults, not someSettings, so a taken load changes the saved state.
    EXPECT_NE (instance.save(), before);
}

TEST (ClapState, BlocksCrossBetweenTheClapAndTheVst3Processor)
{
    // From the processor the VST3 deliverable wraps (its getStateInformation, without the VST3
    // client's private data) into the CLAP plug-in...
    auto processor = makeProcessor();
    const auto& juceParams = processor->getParameters();
    for (int i = 0; i < juceParams.size(); ++i)
    {
        // Spreads values over the range without a random source. For example, i = 0 gives 0.411,
        // and i = 5 gives 1.096 mod 1 = 0.096.
        auto v = std::fmod (0.137f * (float) (i + 3), 1.0f);
        // A stepped parameter is moved onto its step grid. With 4 steps, 0.411 becomes
        // round(1.233) / 3 = 1/3.
        if (juceParams[i]->isDiscrete()) // switches and choices hold whole steps
            v = std::round (v * (float) (juceParams[i]->getNumSteps() - 1)) /
                (float) (juceParams[i]->getNumSteps() - 1);
        juceParams[i]->setValueNotifyingHost (v);
    }

    juce::MemoryBlock vst3Block;
    processor->getStateInformation (vst3Block);

    Instance clap;
    ASSERT_NE (clap.plugin, nullptr);
    // A block from the processor's own getStateInformation must load through the CLAP layer.
    ASSERT_TRUE (clap.load (toBytes (vst3Block)));
    const auto clapValues = clap.values();
    ASSERT_EQ (clapValues.size(), 21u);
    // The CLAP layer's values must agree with the processor's, in the units the CLAP layer uses.
    for (int i = 0; i < 21; ++i)
        EXPECT_NEAR (clapValues[(std::size_t) i], hostValueOf (*juceParams[i]), 1.0e-6)
            << ParameterIds::hostOrder[(std::size_t) i];

    // ...and back: the CLAP plug-in's block restores the same values in a fresh processor.
    Instance other;
    ASSERT_NE (other.plugin, nullptr);
    other.flushValues (someSettings());
    const auto clapBlock = other.save();
    auto restored = makeProcessor();
    // The reverse direction: a CLAP block restored directly into a processor.
    restored->setStateInformation (clapBlock.data(), (int) clapBlock.size());
    const auto expected = other.values();
    for (int i = 0; i < 21; ++i)
        EXPECT_NEAR (hostValueOf (*restored->getParameters()[i]), expected[(std::size_t) i], 1.0e-6)
            << ParameterIds::hostOrder[(std::size_t) i];
}

//==================================================================================================
// Ports, latency, tail, render

TEST (ClapPorts, StereoMainAudioPortsAndOneNoteInput)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto* audio = instance.ext<clap_plugin_audio_ports> (extAudioPorts);
    const auto* notes = instance.ext<clap_plugin_note_ports> (extNotePorts);
    ASSERT_NE (audio, nullptr);
    ASSERT_NE (notes, nullptr);

    for (bool isInput : {true, false})
    {
        // One port in each direction.
        ASSERT_EQ (audio->count (instance.plugin, isInput), 1u);
        clap_audio_port_info info{};
        ASSERT_TRUE (audio->get (instance.plugin, 0, isInput, &info));
        // Input and output ports have different names.
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, portStereo);
        EXPECT_NE (info.flags & audioPortIsMain, 0u);
        // Each main port names a partner for in-place processing.
        EXPECT_NE (info.in_place_pair, invalidId);
        // Index 1 is past the only port and must be refused.
        EXPECT_FALSE (audio->get (instance.plugin, 1, isInput, &info));
    }

    ASSERT_EQ (notes->count (instance.plugin, true), 1u);
    // Notes are accepted as input, never sent.
    EXPECT_EQ (notes->count (instance.plugin, false), 0u);
    clap_note_port_info note{};
    ASSERT_TRUE (notes->get (instance.plugin, 0, true, &note));
    EXPECT_STREQ (note.name, "JUCE Note Input");
    // Whatever else the port offers, it must accept MIDI.
    EXPECT_NE (note.supported_dialects & noteDialectMidi, 0u);
    // There is no output note port, so its index 0 is refused.
    EXPECT_FALSE (notes->get (instance.plugin, 0, false, &note));
}

TEST (ClapLatency, ReportsTheProcessorsLatencyAndItsChanges)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto* latency = instance.ext<clap_plugin_latency> (extLatency);
    ASSERT_NE (latency, nullptr);

    // A fresh processor with the oversampling switch at osValue and prepared at `rate`. The
    // latency it then reports is the reference.
    const auto latencyOf = [] (float osValue, double rate)
    {
        auto p = makeProcessor();
        for (auto* param : p->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param);
                withId->paramID == ParameterIds::os)
                param->setValueNotifyingHost (osValue);
        p->setRateAndBufferSizeDetails (rate, 256);
        p->prepareToPlay (rate, 256);
        // The reference value for the same rate and block size the CLAP instance was activated
        // with.
        return static_cast<uint32_t> (p->getLatencySamples());
    };

    // 256 frames at 48 kHz, matching latencyOf.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 256));
    // An os value of 1.0 is taken as 4x, the default.
    const auto at4x = latencyOf (1.0f, 48000.0);
    EXPECT_EQ (latency->get (instance.plugin), at4x);
    EXPECT_GT (at4x, 0u);

    // Switching to 2x while processing: the plug-in asks for a restart, and the next activation
    // reports the 2x latency and tells the host.
    InputEvents events;
    // Switches to 2x at sample 10 of the first block.
    events.addParam (expectedIdFor (ParameterIds::os), 0.0, 10);
    processOnAudioThread (instance.plugin, {256}, 2, &events, nullptr);
    const auto at2x = latencyOf (0.0f, 48000.0);
    // The two settings must give different latencies, otherwise the host notification checked
    // below would prove nothing.
    ASSERT_NE (at2x, at4x); // the two oversamplers differ, so the switch must be announced
    // Latency can only change across a restart, so the plug-in must ask for one.
    EXPECT_GE (instance.testHost.restartRequests.load(), 1);

    // A host may read the new value while still active; that is not the announcement it waits for.
    EXPECT_EQ (latency->get (instance.plugin), at2x);

    instance.plugin->deactivate (instance.plugin);
    const auto changesBefore = instance.testHost.latencyChanges.load();
    // The reactivation must both report the new latency and call the host's latency-changed
    // exactly once.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 256));
    EXPECT_EQ (latency->get (instance.plugin), at2x);
    EXPECT_EQ (instance.testHost.latencyChanges.load(), changesBefore + 1);
    instance.plugin->deactivate (instance.plugin);
}

TEST (ClapTail, TwoSecondsAtTheActiveRate)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto* tail = instance.ext<clap_plugin_tail> (extTail);
    ASSERT_NE (tail, nullptr);

    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        ASSERT_TRUE (instance.plugin->activate (instance.plugin, rate, 1, 512));
        // Two seconds in frames. For example, 88200 at 44.1 kHz and 192000 at 96 kHz.
        EXPECT_EQ (tail->get (instance.plugin), static_cast<uint32_t> (2.0 * rate));
        instance.plugin->deactivate (instance.plugin);
    }
}

TEST (ClapRender, AcceptsBothRenderModes)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto* render = instance.ext<clap_plugin_render> (extRender);
    ASSERT_NE (render, nullptr);
    // The plug-in must not claim a hard realtime requirement, which would forbid offline
    // rendering.
    EXPECT_FALSE (render->has_hard_realtime_requirement (instance.plugin));
    EXPECT_TRUE (render->set (instance.plugin, renderOffline));
    EXPECT_TRUE (render->set (instance.plugin, renderRealtime));
}

//==================================================================================================
// Editor embedded in a host window (needs an X display; the test run provides one)

// What a host's event loop does for a plug-in with an editor: fires its timers and reports its
// descriptors readable, `rounds` times, 5 ms apart.
void runHostEventLoop (const clap_plugin* plugin, const TestHost& host, int rounds)
{
    // Each extension is fetched on every call. Callers have already checked that both exist.
    const auto* timer = static_cast<const clap_plugin_timer_support*> (plugin->get_extension (plugin, extTimerSupport));
    const auto* fd =
        static_cast<const clap_plugin_posix_fd_support*> (plugin->get_extension (plugin, extPosixFdSupport));
    for (int i = 0; i < rounds; ++i)
    {
        // Fires each registered timer once a round, whatever period it asked for.
        for (auto id : host.timers)
            timer->on_timer (plugin, id);
        // Reports each registered descriptor readable, so work waiting on it runs on this thread.
        for (auto f : host.fds)
            fd->on_fd (plugin, f, posixFdRead);
        // 5 ms between rounds gives the X server and the editor time to act.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// Runs `pump` until `condition` holds, for 5 s at most; answers whether it came to hold. The editor
// talks to the X server over its own connection, and a busy server may answer the test's query before
// it has served the editor's requests, so a window's state is awaited rather than read once.
template <typename Pump, typename Condition>
bool pumpUntil (Pump&& pump, Condition&& condition)
{
    // The deadline is checked before each pump, so a failing wait stops after about 5 s plus one
    // pump.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    // If the condition already holds, it returns true without pumping.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pump();
    }
    return true;
}

// A mapped top-level window of the host's, as the parent the editor embeds in.
clap_window mapHostWindow (Display* display, uint32_t width, uint32_t height)
{
    // A plain top-level window of the requested size, with no border.
    const auto x11 = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
    XMapWindow (display, x11);
    // Syncs so the X server has created the window before its id is handed to the plug-in.
    XSync (display, False);
    clap_window window{};
    // The id of an X11 window, in the form CLAP passes parents.
    window.api = windowApiX11;
    window.x11 = x11;
    return window;
}

TEST (ClapGui, EditorEmbedsInTheHostsX11WindowDrivenByHostTimersAndFds)
{
    // Skipped rather than failed when no display can be opened.
    Display* display = openTestDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    {
        // The inner scope ends the instance, and with it the editor, before the display connection
        // closes.
        Instance instance;
        ASSERT_NE (instance.plugin, nullptr);
        const auto* gui = instance.ext<clap_plugin_gui> (extGui);
        const auto* timer = instance.ext<clap_plugin_timer_support> (extTimerSupport);
        const auto* fd = instance.ext<clap_plugin_posix_fd_support> (extPosixFdSupport);
        ASSERT_NE (gui, nullptr);
        ASSERT_NE (timer, nullptr);
        ASSERT_NE (fd, nullptr);
        // Init has already registered timers with the host, so the editor's messages can be
        // delivered without an editor open.
        ASSERT_FALSE (instance.testHost.timers.empty()); // the message loop runs on host timers
        EXPECT_FALSE (instance.testHost.fds.empty());    // and on the framework's descriptors

        // Embedded X11 windows are supported. Floating windows and Win32 windows are not.
        EXPECT_TRUE (gui->is_api_supported (instance.plugin, windowApiX11, false));
        EXPECT_FALSE (gui->is_api_supported (instance.plugin, windowApiX11, true));
        EXPECT_FALSE (gui->is_api_supported (instance.plugin, windowApiWin32, false));
        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE (gui->get_preferred_api (instance.plugin, &api, &floating));
        EXPECT_STREQ (api, windowApiX11);
        EXPECT_FALSE (floating);

        // Embedded X11, matching the preferred api.
        ASSERT_TRUE (gui->create (instance.plugin, windowApiX11, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_GT (width, 0u);
        EXPECT_GT (height, 0u);

        const auto window = mapHostWindow (display, width, height);
        const auto parent = window.x11;
        // Twenty rounds of the host's loop, at least 100 ms.
        const auto pump = [&] { runHostEventLoop (instance.plugin, instance.testHost, 20); };

        // Whether the editor's window inside the host's window is on screen.
        const auto editorViewable = [&]
        {
            // Flushes this connection's requests first, so the query reflects what the editor has
            // done so far.
            XSync (display, False);
            Window root = 0, up = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            bool viewable = false;
            // Zero means the query failed, and the editor is then counted as not viewable.
            if (XQueryTree (display, parent, &root, &up, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count; ++i)
                {
                    XWindowAttributes attributes{};
                    // Viewable means mapped, with every ancestor mapped too, so it also covers the
                    // host's own window.
                    if (XGetWindowAttributes (display, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable)
                        viewable = true;
                }
            }
            // XQueryTree allocates the child list, and it is freed here.
            if (children != nullptr)
                XFree (children);
            return viewable;
        };

        // Embedding leaves the editor hidden until the host shows it.
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));
        pump();
        EXPECT_FALSE (editorViewable());
        ASSERT_TRUE (gui->show (instance.plugin));
        pump();
        // Shown, so it must become viewable within the waiting limit.
        EXPECT_TRUE (pumpUntil (pump, editorViewable));

        Window root = 0, parentOfParent = 0;
        Window* children = nullptr;
        unsigned int childCount = 0;
        XSync (display, False);
        // Non-zero means the query succeeded.
        ASSERT_TRUE (XQueryTree (display, parent, &root, &parentOfParent, &children, &childCount));
        // The host's window must have at least one child, the editor's window.
        EXPECT_GE (childCount, 1u) << "the editor's window is a child of the host's window";
        if (children != nullptr)
            XFree (children);

        if (gui->can_resize (instance.plugin))
        {
            clap_gui_resize_hints hints{};
            ASSERT_TRUE (gui->get_resize_hints (instance.plugin, &hints));
            // The aspect ratio and its effect are checked only when the plug-in says it keeps one.
            if (hints.preserve_aspect_ratio)
            {
                // The rack canvas's 1240:740 in its smallest terms.
                EXPECT_EQ (std::make_pair (hints.aspect_ratio_width, hints.aspect_ratio_height),
                           std::make_pair (62u, 37u));
                // Doubling the width alone breaks the ratio. adjust_size must bring it back within
                // 1%.
                uint32_t w = width * 2, h = height;
                ASSERT_TRUE (gui->adjust_size (instance.plugin, &w, &h));
                EXPECT_NEAR ((double) w / h, (double) hints.aspect_ratio_width / hints.aspect_ratio_height, 0.01);
            }
            // Returns to the size the editor opened with.
            EXPECT_TRUE (gui->set_size (instance.plugin, width, height));
        }

        EXPECT_TRUE (gui->hide (instance.plugin));
        pump();
        // After hide, the editor's window must stop being viewable.
        EXPECT_TRUE (pumpUntil (pump, [&] { return !editorViewable(); }));
        // Destroyed while the host's window still exists, then pumped so the plug-in finishes its
        // cleanup.
        gui->destroy (instance.plugin);
        pump();
        XDestroyWindow (display, parent);
        XSync (display, False);
    }

    XCloseDisplay (display);
}

// Counts the process's threads.
int threadCount()
{
    // One directory per thread in /proc/self/task on Linux.
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

TEST (ClapLibraryLifetime, UnloadsCleanlyAfterAnInstanceIsDestroyedWithItsEditorOpen)
{
    Display* display = openTestDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    // A copy of the library loads as a library of its own, which this test may unload.
    const auto copy = juce::File::createTempFile (".clap");
    ASSERT_TRUE (juce::File (QRV7_CLAP_PATH).copyFileTo (copy));
    const auto path = copy.getFullPathName().toStdString();

    // Two rounds: the second load and unload proves that the first left nothing that blocks a
    // reload.
    for (int round = 0; round < 2; ++round)
    {
        // Threads counted before the load, so threads the library leaves running show as a
        // difference.
        const auto threadsBefore = threadCount();
        void* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        const auto* entry = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        // Initialised with its own path, as a host would.
        ASSERT_TRUE (entry->init (path.c_str()));
        const auto* factory = static_cast<const clap_plugin_factory*> (entry->get_factory (pluginFactoryId));
        ASSERT_NE (factory, nullptr);

        TestHost testHost;
        const auto* plugin = factory->create_plugin (factory, &testHost.host, Qrv7ClapIds::pluginId);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->init (plugin));
        const auto* gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, extGui));
        const auto* timer =
            static_cast<const clap_plugin_timer_support*> (plugin->get_extension (plugin, extTimerSupport));
        const auto* fd =
            static_cast<const clap_plugin_posix_fd_support*> (plugin->get_extension (plugin, extPosixFdSupport));
        ASSERT_TRUE (gui != nullptr && timer != nullptr && fd != nullptr);

        ASSERT_TRUE (gui->create (plugin, windowApiX11, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        const auto window = mapHostWindow (display, width, height);
        const auto parent = window.x11;
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));

        // Ten rounds let the editor start its timers and use its descriptors.
        runHostEventLoop (plugin, testHost, 10);

        // The host destroys the plug-in with its editor still open, then unloads the library.
        plugin->destroy (plugin);
        // Destroying the plug-in must unregister every timer and descriptor it registered.
        EXPECT_TRUE (testHost.timers.empty()) << "round " << round;
        EXPECT_TRUE (testHost.fds.empty()) << "round " << round;
        XDestroyWindow (display, parent);
        XSync (display, False);

        // Deinit comes before dlclose, as CLAP requires.
        entry->deinit();
        EXPECT_EQ (dlclose (handle), 0);
        // RTLD_NOLOAD returns a handle only if the library is still resident, so null proves
        // dlclose really unloaded it.
        EXPECT_EQ (dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "round " << round << ": still loaded";
        // The same thread count as before loading, so no thread started by the library outlived
        // the unload.
        EXPECT_EQ (threadCount(), threadsBefore) << "round " << round << ": a thread of the library still runs";
    }

    copy.deleteFile();
    XCloseDisplay (display);
}

TEST (ClapGui, NoEditorWithoutTheHostsEventLoopSupport)
{
    // A host without timer or fd support.
    Instance instance (false);
    ASSERT_NE (instance.plugin, nullptr);
    const auto* gui = instance.ext<clap_plugin_gui> (extGui);
    ASSERT_NE (gui, nullptr);
    EXPECT_FALSE (gui->is_api_supported (instance.plugin, windowApiX11, false));
    const char* api = nullptr;
    bool floating = false;
    // With no api to offer, get_preferred_api answers false.
    EXPECT_FALSE (gui->get_preferred_api (instance.plugin, &api, &floating)) << "no api to prefer";
    EXPECT_FALSE (gui->create (instance.plugin, windowApiX11, false));
}

// Counts the process's open file descriptors.
int descriptorCount()
{
    // One entry per open descriptor. It is counted the same way before and after, so only the
    // difference matters.
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

TEST (ClapGui, EditorOpensAHundredTimesWithoutLeaksOrAudioChange)
{
    Display* display = openTestDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    {
        Instance instance;
        ASSERT_NE (instance.plugin, nullptr);
        const auto* gui = instance.ext<clap_plugin_gui> (extGui);
        const auto* timer = instance.ext<clap_plugin_timer_support> (extTimerSupport);
        const auto* fd = instance.ext<clap_plugin_posix_fd_support> (extPosixFdSupport);
        ASSERT_TRUE (gui != nullptr && timer != nullptr && fd != nullptr);

        // Eight blocks of 256 frames, with no events.
        const std::vector<uint32_t> blocks (8, 256);
        std::vector<InputEvents> events (blocks.size());
        const auto valuesBefore = instance.values();
        // The same instance renders before the editor is opened and after it has been opened and
        // closed 100 times.
        const auto audioBefore = renderInBlocks (instance, blocks, events);

        // The host window is created once, at the size the editor reports, and reused for every
        // opening.
        const auto window = mapHostWindow (display, 1091, 651);
        const auto parent = window.x11;

        // A few editor timer periods of the host's event loop.
        const auto pump = [&] { runHostEventLoop (instance.plugin, instance.testHost, 4); };
        // One full editor lifetime. Each call returns the size the editor reported, which must
        // match the window.
        const auto openAndClose = [&]
        {
            uint32_t width = 0, height = 0;
            EXPECT_TRUE (gui->create (instance.plugin, windowApiX11, false));
            EXPECT_TRUE (gui->get_size (instance.plugin, &width, &height));
            EXPECT_TRUE (gui->set_parent (instance.plugin, &window));
            EXPECT_TRUE (gui->show (instance.plugin));
            pump();
            EXPECT_TRUE (gui->hide (instance.plugin));
            gui->destroy (instance.plugin);
            pump();
            return std::make_pair (width, height);
        };

        // The first openings fill the caches of fonts, glyphs and X resources.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (openAndClose(), std::make_pair (1091u, 651u));

        // Bytes of heap in use, as the allocator reports them.
        const auto heapBefore = mallinfo2().uordblks;
        const auto threadsBefore = threadCount();
        const auto descriptorsBefore = descriptorCount();
        // ASSERT stops at the first opening that reports another size.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (openAndClose(), std::make_pair (1091u, 651u)) << "opening " << i;

        // An editor left behind per opening would hold far more than this.
        EXPECT_LT ((long long) mallinfo2().uordblks - (long long) heapBefore, 512 * 1024);
        EXPECT_EQ (threadCount(), threadsBefore);
        EXPECT_EQ (descriptorCount(), descriptorsBefore);

        // The number of direct children of the host's window. A closed editor must leave none.
        const auto childWindows = [&]
        {
            Window root = 0, up = 0;
            Window* children = nullptr;
            unsigned int childCount = 0;
            XSync (display, False);
            EXPECT_TRUE (XQueryTree (display, parent, &root, &up, &children, &childCount));
            if (children != nullptr)
                XFree (children);
            return childCount;
        };
        // Waited for, since the server may still be removing the last editor's window.
        EXPECT_TRUE (pumpUntil (pump, [&] { return childWindows() == 0u; }))
            << "no editor window is left in the host's window";

        // Opening editors must not change any parameter.
        EXPECT_EQ (instance.values(), valuesBefore);
        // Exactly the same samples as before the editors, so the editor had no effect on
        // processing.
        EXPECT_EQ (renderInBlocks (instance, blocks, events), audioBefore) << "sample for sample the same";

        XDestroyWindow (display, parent);
        XSync (display, False);
    }

    XCloseDisplay (display);
}
//==================================================================================================
// The CLAP layer around a probe processor, in this process: what the layer hands a processor and
// what it tells the host when a processor reports a change.

class ProbeProcessor final : public juce::AudioProcessor
{
public:
    // What one processBlock call received: its length and the sample position of each MIDI event.
    struct Block
    {
        int numSamples = 0;
        std::vector<int> midiPositions;
    };

    // Stereo in and out, so the CLAP layer presents the same ports as for the plug-in.
    ProbeProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo())
                              .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
        // A continuous float, 0..1 with default 0.5, and a three-item choice. They exercise both
        // value conventions of the CLAP layer.
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"gain", 1}, "Gain", 0.0f, 1.0f, 0.5f));
        addParameter (new juce::AudioParameterChoice (juce::ParameterID{"mode", 1}, "Mode", {"A", "B", "C"}, 0));
        // Reserved, so the vector does not move during the first 64 blocks recorded on the audio
        // thread.
        blocks.reserve (64);
        // The most recently constructed probe. The wrapper owns the processor, so tests reach it
        // only through this pointer.
        current = this;
    }

    ~ProbeProcessor() override
    {
        // Cleared only if this is still the current probe, so destroying an older probe leaves a
        // newer one reachable.
        if (current == this)
            current = nullptr;
    }

    // Matches the creation function createClapJuceWrapper takes.
    static juce::AudioProcessor* create() { return new ProbeProcessor(); }
    static inline ProbeProcessor* current = nullptr;

    std::vector<Block> blocks;

    using juce::AudioProcessor::processBlock;
    // Records only. The audio passes through untouched.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        Block block;
        block.numSamples = buffer.getNumSamples();
        // One entry per MIDI event, with its position inside this call's buffer.
        for (const auto metadata : midi)
            block.midiPositions.push_back (metadata.samplePosition);
        blocks.push_back (std::move (block));
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    const juce::String getName() const override { return "Probe"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // No state, so state calls through the wrapper have nothing to read or write.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

struct ProbeInstance
{
    TestHost testHost;
    const clap_plugin* plugin = nullptr;
    // Fields: CLAP version, id, name, then vendor, url, manual url and support url (all empty),
    // version, an empty description, and no features.
    clap_plugin_descriptor descriptor{clapVersion, "probe", "Probe", "", "", "", "", "1", "", nullptr};

    ProbeInstance()
    {
        // The wrapper built directly, without the library's factory, around the probe processor.
        plugin = createClapJuceWrapper (&testHost.host, &descriptor, ProbeProcessor::create);
        // Same failure rule as Instance: a plug-in whose init failed is destroyed and left null.
        if (plugin != nullptr && !plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
        }
    }

    ~ProbeInstance()
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }
};

TEST (ClapProbe, MidiEventsStayInsideTheSegmentThatHoldsThem)
{
    ProbeInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_NE (ProbeProcessor::current, nullptr);
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 256));

    clap_id gainId = 0;
    const auto* params =
        static_cast<const clap_plugin_params*> (instance.plugin->get_extension (instance.plugin, extParams));
    clap_param_info info{};
    // Index 0 is the gain.
    ASSERT_TRUE (params->get_info (instance.plugin, 0, &info));
    gainId = info.id;

    // A note at the sample where automation cuts the block belongs to the part after the cut; an
    // event stamped past the block (a host's slip) lands on its last sample.
    InputEvents events;
    // Note-on at 100, where the gain change cuts the block. Note-off at 200. Note-on at 300, which
    // is beyond the 256-frame block.
    events.addMidi (0x90, 60, 100, 100);
    events.addParam (gainId, 0.9, 100);
    events.addMidi (0x80, 60, 0, 200);
    events.addMidi (0x90, 62, 90, 300);

    std::vector<float> l (256), r (256);
    float* ptrs[2] = {l.data(), r.data()};
    clap_audio_buffer buffer{ptrs, nullptr, 2, 0, 0};
    OutputEvents out;
    clap_process process{-1, 256, nullptr, &buffer, &buffer, 1, 1, &events.list, &out.list};
    instance.plugin->start_processing (instance.plugin);
    ASSERT_NE (instance.plugin->process (instance.plugin, &process), processError);
    instance.plugin->stop_processing (instance.plugin);

    const auto& blocks = ProbeProcessor::current->blocks;
    // The change at 100 splits the block into two calls of the processor.
    ASSERT_EQ (blocks.size(), 2u);
    EXPECT_EQ (blocks[0].numSamples, 100);
    EXPECT_TRUE (blocks[0].midiPositions.empty());
    EXPECT_EQ (blocks[1].numSamples, 156);
    // Positions relative to the second part, which starts at 100: the 100 becomes 0, the 200
    // becomes 100, and the 300, clamped to the last sample 255, becomes 155.
    EXPECT_EQ (blocks[1].midiPositions, (std::vector<int>{0, 100, 155}));
    instance.plugin->deactivate (instance.plugin);
}

TEST (ClapProbe, CreatedOffTheMainThreadTheProcessorStillLivesOnTheMainThread)
{
    // The factory's create call may come on any thread; init and what follows on the main thread.
    TestHost testHost;
    clap_plugin_descriptor descriptor{clapVersion, "probe", "Probe", "", "", "", "", "1", "", nullptr};
    const clap_plugin* plugin = nullptr;
    // The thread is joined before anything else, so the wrapper was created entirely off this
    // thread.
    std::thread ([&] { plugin = createClapJuceWrapper (&testHost.host, &descriptor, ProbeProcessor::create); }).join();
    ASSERT_NE (plugin, nullptr);
    // Before init, the plug-in must offer no extension at all.
    EXPECT_EQ (plugin->get_extension (plugin, extParams), nullptr) << "no extension before init";
    // Init on this thread. The processor must then belong to this thread, not to the one that
    // created the wrapper.
    ASSERT_TRUE (plugin->init (plugin));
    ASSERT_NE (ProbeProcessor::current, nullptr);

    // A change made on the main thread (as an editor makes it) while inactive: the host is asked to
    // flush, and the flush hands it the value.
    auto* gain = ProbeProcessor::current->getParameters()[0];
    // A full gesture, as an editor makes it.
    gain->beginChangeGesture();
    gain->setValueNotifyingHost (0.25f);
    gain->endChangeGesture();
    // Inactive, so no process call will deliver the change. The plug-in must ask the host to
    // flush.
    EXPECT_GE (testHost.flushRequests.load(), 1);

    const auto* params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, extParams));
    ASSERT_NE (params, nullptr);
    InputEvents none;
    OutputEvents out;
    // An empty input list, so all output comes from the change made above.
    params->flush (plugin, &none.list, &out.list);
    ASSERT_EQ (out.values.size(), 1u);
    EXPECT_NEAR (out.values[0].value, 0.25, 1.0e-6);
    // Two gesture events, begin and end, around the value.
    EXPECT_EQ (out.gestures, 2);

    plugin->destroy (plugin);
    // Makes this thread JUCE's message thread, so the tests after this one find it there.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

struct ChangeReportCase
{
    // Label for messages.
    const char* what;
    // The change the processor reports.
    juce::AudioProcessorListener::ChangeDetails details;
    // Flags the single rescan must carry, or 0 when no rescan may come.
    uint32_t rescanFlags; // 0: no rescan
    // Whether exactly one mark_dirty must come.
    bool marksDirty;
};

TEST (ClapProbe, ProcessorChangesReachTheHostOnItsMainThread)
{
    using Details = juce::AudioProcessorListener::ChangeDetails;
    // A program change only rescans values. A parameter-info change also rescans texts and info. A
    // change outside the parameters rescans nothing. All three mark the state dirty.
    const ChangeReportCase cases[]{
        {"program", Details{}.withProgramChanged (true), paramRescanValues, true},
        {"parameter info", Details{}.withParameterInfoChanged (true),
         paramRescanValues | paramRescanText | paramRescanInfo, true},
        {"state outside the parameters", Details{}.withNonParameterStateChanged (true), 0, true},
    };

    for (const auto& c : cases)
    {
        // A fresh instance and host per case, so every counter starts at zero.
        ProbeInstance instance;
        ASSERT_NE (instance.plugin, nullptr);
        auto& host = instance.testHost;

        // Called on this, the main thread. The plug-in must not call the host here; it only asks
        // for a callback.
        ProbeProcessor::current->updateHostDisplay (c.details);
        // Exactly one callback request.
        EXPECT_EQ (host.callbackRequests.load(), 1) << c.what;
        EXPECT_EQ (host.rescans.load(), 0) << c.what << ": only from the host's main-thread callback";

        // The host's callback, in which the plug-in sends its notifications.
        instance.plugin->on_main_thread (instance.plugin);
        if (c.rescanFlags != 0)
            EXPECT_EQ (host.rescanFlags, std::vector<uint32_t>{c.rescanFlags}) << c.what;
        else
            EXPECT_TRUE (host.rescanFlags.empty()) << c.what;
        EXPECT_EQ (host.dirtyMarks.load(), c.marksDirty ? 1 : 0) << c.what;

        // Told once: a further callback has nothing to send.
        instance.plugin->on_main_thread (instance.plugin);
        EXPECT_LE (host.rescanFlags.size(), 1u) << c.what;
        EXPECT_EQ (host.dirtyMarks.load(), c.marksDirty ? 1 : 0) << c.what;
    }
}
TEST (ClapProbe, TheProcessorsOwnChangesReachTheHostInItsUnits)
{
    ProbeInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto* params =
        static_cast<const clap_plugin_params*> (instance.plugin->get_extension (instance.plugin, extParams));
    auto& processorParams = ProbeProcessor::current->getParameters();

    // A float, pushed as its normalised value.
    processorParams[0]->setValueNotifyingHost (0.25f); // a float: its normalised value
    // Normalised 1.0 on three items is step 2.
    processorParams[1]->setValueNotifyingHost (1.0f);  // a choice: its step, the last of three

    OutputEvents out;
    // A null input list: the flush has only output to deliver.
    params->flush (instance.plugin, nullptr, &out.list);
    ASSERT_EQ (out.values.size(), 2u);
    EXPECT_EQ (out.values[0].param_id, expectedIdFor ("gain"));
    // Exactly 0.25: the float's normalised value is passed through unchanged.
    EXPECT_EQ (out.values[0].value, 0.25);
    EXPECT_EQ (out.values[1].param_id, expectedIdFor ("mode"));
    EXPECT_EQ (out.values[1].value, 2.0);
}

//==================================================================================================
// Hostile input and strict hosts: damaged states, reset, out-of-memory activation, editor sizes.

// A saved-state block around an XML text, as the framework writes it.
std::vector<uint8_t> stateBlock (const std::string& text)
{
    // The block is built by the shared helper stateBlockOf.
    const auto block = stateBlockOf (text);
    return {block.begin(), block.end()};
}

// The text between the block's 8-byte head and its final byte. For example, a 500-byte block gives
// 491 characters.
std::string freshStateText()
{
    juce::MemoryBlock block;
    makeProcessor()->getStateInformation (block);
    // Assumes the block holds at least 9 bytes, which a processor's getStateInformation gives.
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

// An empty vector if the file cannot be read. The tests that use seeds assert that blocks are
// non-empty.
std::vector<uint8_t> corpusFile (const std::string& name)
{
    std::ifstream file (std::string (QRV7_FUZZ_CORPUS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>()};
}

// Outcomes of one load in a child process. Each fits the single byte the child reports.
enum class LoadOutcome
{
    // The child gave no answer within its time.
    hung,
    // The child died without answering, or there was no plug-in to load into.
    crashed,
    refusedUnchanged, // load answered false and the saved state is what it was
    // Load answered false but the state differs afterwards.
    refusedButChanged,
    // Load answered true.
    taken,
};

// Text for failure messages.
const char* describe (LoadOutcome outcome)
{
    switch (outcome)
    {
        case LoadOutcome::hung:
            return "hung";
        case LoadOutcome::crashed:
            return "crashed";
        case LoadOutcome::refusedUnchanged:
            return "refused, unchanged";
        case LoadOutcome::refusedButChanged:
            return "refused but changed";
        case LoadOutcome::taken:
            return "taken";
    }
    // Unreachable for valid enumerators. It keeps compilers that need a return at the end
    // satisfied.
    return "?";
}

// What a child process reported, or one of these where it reported nothing.
constexpr int childHung = 256, childCrashed = 257;

// Runs `body` in a child process and answers the byte it reports, so that a hang (past `seconds`) or a
// crash is an outcome rather than the end of the test run.
int runInChildProcess (const std::function<uint8_t()>& body, int seconds = 30)
{
    // A pipe carries the child's single report byte back to the parent.
    int pipeEnds[2];
    // No pipe means no child can report, which counts as crashed.
    if (pipe (pipeEnds) != 0)
        return childCrashed;

    // The child inherits this process's memory, including the loaded library and ClapLibrary's
    // state.
    const auto child = fork();
    if (child == 0)
    {
        // The child only writes, so it closes the read end.
        close (pipeEnds[0]);
        const auto code = body();
        // A failed write leaves the parent with end-of-stream, which it counts as crashed.
        [[maybe_unused]] const auto written = write (pipeEnds[1], &code, 1);
        // _exit skips static destructors and atexit handlers, so the child does not tear down
        // state it shares with the parent, such as the library or gtest's output.
        _exit (0);
    }

    // With the parent's write end closed, a child that dies makes the pipe report end-of-stream,
    // read returns 0, and the outcome stays crashed.
    close (pipeEnds[1]);
    pollfd reply{pipeEnds[0], POLLIN, 0};
    uint8_t code = 0;
    auto outcome = childCrashed;

    // poll returns 0 only on timeout. The child is then killed, so the parent never waits on a
    // hung child.
    if (poll (&reply, 1, seconds * 1000) == 0)
    {
        outcome = childHung;
        kill (child, SIGKILL);
    }
    else if (read (pipeEnds[0], &code, 1) == 1)
    {
        // The child's own report, 0 to 255, so it can never equal childHung or childCrashed.
        outcome = code;
    }

    close (pipeEnds[0]);
    // Reaps the child, so no zombie is left behind.
    waitpid (child, nullptr, 0);
    return outcome;
}

// Loads a block into a fresh instance (with some settings made first) in a child process.
LoadOutcome loadInChildProcess (const std::vector<uint8_t>& bytes)
{
    // The body runs in the child. `bytes` is read there from the copy of memory made at fork.
    const auto code = runInChildProcess (
        [&bytes]
        {
            Instance instance;
            auto outcome = LoadOutcome::crashed;
            if (instance.plugin != nullptr)
            {
                // The settings move the state away from the defaults, so "unchanged" distinguishes
                // a refused load from one that reset to defaults.
                instance.flushValues (someSettings());
                const auto before = instance.save();
                // 4096-byte chunks keep large blocks quick to read.
                if (instance.load (bytes, 4096))
                    outcome = LoadOutcome::taken;
                else
                    outcome =
                        instance.save() == before ? LoadOutcome::refusedUnchanged : LoadOutcome::refusedButChanged;
            }
            // The enumerator values fit in a byte, and the parent converts the byte back.
            return static_cast<uint8_t> (outcome);
        });

    if (code == childHung)
        return LoadOutcome::hung;
    if (code == childCrashed)
        return LoadOutcome::crashed;
    // Any other byte is the enumerator value the child sent.
    return static_cast<LoadOutcome> (code);
}

TEST (ClapHostileState, DamagedStatesAreRefusedWithoutHangOrCrashAndChangeNothing)
{
    // The declaration that starts the processor's own text, including its trailing space.
    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    const auto fresh = freshStateText();
    // The first '>' after the declaration closes the root's opening tag.
    const auto rootOpening = fresh.find ('>', declaration.size());
    ASSERT_NE (rootOpening, std::string::npos);
    const auto rootEnd = rootOpening + 1;

    // 400,000 levels of nesting inside the root.
    std::string deep = declaration + "<TVQRV7>";
    for (int i = 0; i < 400000; ++i)
        deep += "<a>";
    for (int i = 0; i < 400000; ++i)
        deep += "</a>";
    deep += "</TVQRV7>";

    // 600 extra elements inserted right after the root's opening tag, ahead of the real content.
    std::string manyElements = fresh.substr (0, rootEnd);
    for (int i = 0; i < 600; ++i)
        manyElements += "<x id=\"extra\"/>";
    manyElements += fresh.substr (rootEnd);

    // Each case is a named block. Each is loaded in a child, so a hang or crash is reported
    // instead of ending the run.
    const struct
    {
        const char* what;
        std::vector<uint8_t> block;
    } cases[]{
        {"processing instruction before text in the root",
         stateBlock (declaration + R"(<TVQRV7 presetIndex="0"><?x?>a</TVQRV7>)")},
        {"400,000 nested elements", stateBlock (deep)},
        {"the corpus's document type with an entity", corpusFile ("doctype-and-instruction")},
        {"a plain document type", stateBlock (declaration + "<!DOCTYPE TVQRV7>" + fresh.substr (declaration.size()))},
        {"600 extra elements", stateBlock (manyElements)},
        {"the corpus's deep nesting", corpusFile ("nested-too-deep")},
    };

    // The 78-character text plus the 8-byte head and the final byte gives 87 bytes. This checks
    // that stateBlock frames text the way the shown arithmetic assumes.
    ASSERT_EQ (stateBlock (declaration + R"(<TVQRV7 presetIndex="0"><?x?>a</TVQRV7>)").size(), 87u);

    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.block.empty()) << c.what;
        // Every case must be refused and leave the state as it was.
        const auto outcome = loadInChildProcess (c.block);
        EXPECT_EQ (outcome, LoadOutcome::refusedUnchanged) << c.what << ": " << describe (outcome);
    }
}

TEST (ClapHostileState, LoadAnswersWhatTheProcessorDecidedForEverySeed)
{
    // Every seed of the state fuzzer, and a fresh block: true exactly when the processor takes it.
    auto seeds = juce::File (QRV7_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false);
    // Sorted, so the seeds run in the same order every time.
    seeds.sort();
    ASSERT_FALSE (seeds.isEmpty());

    // A fresh block first, a case that must be taken.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks{{"fresh block", stateBlock (freshStateText())}};
    for (const auto& seed : seeds)
        blocks.emplace_back (seed.getFileName().toStdString(), corpusFile (seed.getFileName().toStdString()));

    int taken = 0;
    for (const auto& [name, bytes] : blocks)
    {
        // A fresh processor per block, so one restore cannot affect the next.
        Qrv7AudioProcessor processor;
        const auto processorTakes = processor.restoreState (bytes.data(), static_cast<int> (bytes.size()));
        taken += processorTakes ? 1 : 0;

        // The CLAP answer, in a child, is checked against the processor's own verdict for the same
        // bytes.
        const auto outcome = loadInChildProcess (bytes);
        EXPECT_EQ (outcome, processorTakes ? LoadOutcome::taken : LoadOutcome::refusedUnchanged)
            << name << ": " << describe (outcome);
    }

    EXPECT_GE (taken, 2); // the fresh block and the lower-case root at least
}

TEST (ClapHostileState, StreamClaimingMoreThanAskedIsAFailedRead)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    instance.flushValues (someSettings());
    const auto before = instance.save();

    // A valid block, read by a stream that reports a hundred bytes more than it was asked for.
    struct LyingStream
    {
        // All of one valid state.
        std::vector<uint8_t> bytes;
        std::size_t position = 0;
        clap_istream stream{this,
                            [] (const clap_istream* s, void* data, uint64_t size) -> int64_t
                            {
                                auto& self = *static_cast<LyingStream*> (s->ctx);
                                // The bytes really available are copied.
                                const auto n = std::min<uint64_t> (size, self.bytes.size() - self.position);
                                std::memcpy (data, self.bytes.data() + self.position, n);
                                self.position += n;
                                // But it reports a hundred more than it was asked for, for example
                                // 4196 for a request of 4096. It reports 0 only at the end.
                                return n > 0 ? static_cast<int64_t> (size + 100) : 0;
                            }};
    } lying{stateBlock (freshStateText())};

    // A read reporting more than was asked is a failure, so the whole load is refused.
    EXPECT_FALSE (instance.ext<clap_plugin_state> (extState)->load (instance.plugin, &lying.stream));
    // The refused load leaves the saved state byte-for-byte the same.
    EXPECT_EQ (instance.save(), before);
}

// Peak of the first silent block after a loud burst at resonance 0.97, with or without a reset
// in between, on the audio thread.
float ringAfterBurst (bool resetBetween)
{
    // An instance for this run only, so resonance and tails do not leak into other calls.
    Instance instance;
    if (instance.plugin == nullptr)
        return -1.0f;

    // Both resonances are set high before activation, so the filters ring.
    instance.flushValues ({{expectedIdFor (ParameterIds::resL), 0.97}, {expectedIdFor (ParameterIds::resR), 0.97}});
    constexpr uint32_t frames = 256;
    // A failed activation returns -1, which fails both expectations of the caller.
    if (!instance.plugin->activate (instance.plugin, 48000.0, 1, frames))
        return -1.0f;

    float peak = -1.0f;
    std::thread audio (
        [&]
        {
            instance.plugin->start_processing (instance.plugin);
            // Fixed seed, so both calls of ringAfterBurst feed the same burst.
            std::mt19937 random (11);
            std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
            // One in-place block: loud noise or silence. Returns that block's peak over both
            // channels.
            const auto run = [&] (bool loud)
            {
                std::vector<float> l (frames), r (frames);
                for (uint32_t i = 0; i < frames; ++i)
                {
                    l[i] = loud ? noise (random) : 0.0f;
                    r[i] = loud ? noise (random) : 0.0f;
                }
                float* ptrs[2] = {l.data(), r.data()};
                clap_audio_buffer buffer{ptrs, nullptr, 2, 0, 0};
                InputEvents none;
                OutputEvents out;
                clap_process process{-1, frames, nullptr, &buffer, &buffer, 1, 1, &none.list, &out.list};
                instance.plugin->process (instance.plugin, &process);
                float blockPeak = 0.0f;
                for (uint32_t i = 0; i < frames; ++i)
                    blockPeak = std::max ({blockPeak, std::abs (l[i]), std::abs (r[i])});
                return blockPeak;
            };

            // 40 blocks of 256 frames: 10240 frames, about 213 ms at 48 kHz.
            for (int b = 0; b < 40; ++b)
                run (true);
            // reset is called on the audio thread while processing, between the burst and the
            // silence.
            if (resetBetween)
                instance.plugin->reset (instance.plugin);
            // Only the first silent block after the burst is measured.
            peak = run (false);
            instance.plugin->stop_processing (instance.plugin);
        });
    audio.join();
    instance.plugin->deactivate (instance.plugin);
    return peak;
}

TEST (ClapReset, ClearsTheTailsSoSilenceFollowsFromTheFirstBlock)
{
    // The check without reset proves the filter rings, so silence after a reset means something.
    EXPECT_GT (ringAfterBurst (false), 0.01f); // without a reset the filter rings on
    // Exactly zero: after a reset, nothing of the earlier signal may remain.
    EXPECT_EQ (ringAfterBurst (true), 0.0f);
}

TEST (ClapActivation, TheLargestBlockSizeIsRefusedAndANormalOneStillWorks)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    // Both the largest int32 and the largest uint32 frame count must be refused.
    for (const auto maxFrames :
         {static_cast<uint32_t> (std::numeric_limits<int32_t>::max()), std::numeric_limits<uint32_t>::max()})
        EXPECT_FALSE (instance.plugin->activate (instance.plugin, 48000.0, 1, maxFrames)) << maxFrames;

    // The refusals must leave the instance able to activate normally.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 256));
    double peak = 0.0;
    // Twenty blocks at the normal size must sound.
    EXPECT_TRUE (processOnAudioThread (instance.plugin, {256}, 20, nullptr, &peak));
    EXPECT_GT (peak, 1.0e-4);
    instance.plugin->deactivate (instance.plugin);
}

// Every finite positive rate that the processor can prepare for is taken and sounds; any other is
// refused, changing nothing, and the instance activates normally afterwards.
TEST (ClapActivation, TakesTheRatesTheProcessorCanPrepareForAndRefusesTheRest)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double rate;
        bool taken;
    };
    // Rates that cannot be prepared for (not a number, infinite, zero, negative, or too large for
    // the engine's sample counts) are refused. Positive finite rates the engine can prepare for
    // are taken.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), false},
        {inf, false},
        {-inf, false},
        {0.0, false},
        {-48000.0, false},
        {std::numeric_limits<double>::denorm_min(), true}, // runs as the engine's lowest rate
        {1.0, true},
        {8000.0, true},
        {44100.0, true},
        {768000.0, true},
        {1.0e9, true},
        {2.68e10, true},  // the smoothers' 20 ms ramp at 4x still counts in an int
        {2.69e10, false}, // it no longer does
        {1.0e12, false},
        {1.0e300, false},
        {std::numeric_limits<double>::max(), false},
    };

    for (const auto& c : cases)
    {
        // A fresh instance per case, so a refusal's effects cannot reach the next case.
        Instance instance;
        ASSERT_NE (instance.plugin, nullptr);
        const auto* latency = instance.ext<clap_plugin_latency> (extLatency);
        // The state and latency before activation, for the refused cases to compare against.
        const auto stateBefore = instance.save();
        const auto latencyBefore = latency->get (instance.plugin);

        // ASSERT, because the checks below depend on which way it went.
        ASSERT_EQ (instance.plugin->activate (instance.plugin, c.rate, 1, 256), c.taken) << c.rate;

        // A taken rate must give finite, non-silent output over four blocks.
        if (c.taken)
        {
            double peak = 0.0;
            EXPECT_TRUE (processOnAudioThread (instance.plugin, {256}, 4, nullptr, &peak)) << c.rate;
            EXPECT_GT (peak, 0.0) << c.rate;
            instance.plugin->deactivate (instance.plugin);
            continue;
        }

        // A refused activation must not change the saved state.
        EXPECT_EQ (instance.save(), stateBefore) << c.rate;
        EXPECT_EQ (latency->get (instance.plugin), latencyBefore) << c.rate;
        // No latency notification may come from a refused activation.
        EXPECT_EQ (instance.testHost.latencyChanges.load(), 0) << c.rate;

        // An ordinary activation afterwards must work.
        ASSERT_TRUE (instance.plugin->activate (instance.plugin, 48000.0, 1, 256)) << c.rate;
        double peak = 0.0;
        EXPECT_TRUE (processOnAudioThread (instance.plugin, {256}, 20, nullptr, &peak)) << c.rate;
        EXPECT_GT (peak, 1.0e-4) << c.rate;
        instance.plugin->deactivate (instance.plugin);
    }
}

TEST (ClapGui, SizesAreKeptInsideWhatTheEditorTakes)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto* gui = instance.ext<clap_plugin_gui> (extGui);
    ASSERT_NE (gui, nullptr);
    // Created without a parent. Size handling needs no window on screen.
    ASSERT_TRUE (gui->create (instance.plugin, windowApiX11, false));

    // What the plug-in's editor allows, read from an editor of the same processor class.
    auto processor = makeProcessor();
    // An editor of a separate processor of the same class supplies the size limits to compare
    // against.
    std::unique_ptr<juce::AudioProcessorEditor> reference (processor->createEditor());
    ASSERT_NE (reference, nullptr);
    // The CLAP layer says it can resize exactly when the editor is resizable.
    ASSERT_EQ (gui->can_resize (instance.plugin), reference->isResizable());

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
    // A zero size must be refused.
    EXPECT_FALSE (gui->set_size (instance.plugin, 0, 0));
    // A size of 2^20 in each direction must be refused.
    EXPECT_FALSE (gui->set_size (instance.plugin, 1u << 20, 1u << 20));

    if (!reference->isResizable())
    {
        uint32_t w = 0, h = 0;
        // A fixed-size editor has no size to adjust to.
        EXPECT_FALSE (gui->adjust_size (instance.plugin, &w, &h));
        // Its own size must still be accepted.
        EXPECT_TRUE (gui->set_size (instance.plugin, width, height));
    }
    else
    {
        const auto* constrainer = reference->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        // At least 1: a constrainer minimum of 0 is read as 1.
        const auto minW = std::max (constrainer->getMinimumWidth(), 1);
        const auto minH = std::max (constrainer->getMinimumHeight(), 1);
        // Capped at 2^15 = 32768, so a constrainer without a real maximum still gives a finite
        // bound.
        const auto maxW = std::min (constrainer->getMaximumWidth(), 1 << 15);
        const auto maxH = std::min (constrainer->getMaximumHeight(), 1 << 15);
        // 0 means no fixed aspect ratio.
        const auto ratio = constrainer->getFixedAspectRatio();

        // Zero, tiny, one-sided and huge requests, the exact limits, and two sizes inside the
        // limits that may be off the ratio.
        const std::pair<uint32_t, uint32_t> requests[]{{0, 0},
                                                       {1, 1},
                                                       {0, 100000},
                                                       {100000, 0},
                                                       {1u << 20, 1u << 20},
                                                       {(uint32_t) minW, (uint32_t) minH},
                                                       {(uint32_t) maxW, (uint32_t) maxH},
                                                       {(uint32_t) (minW + maxW) / 2, (uint32_t) minH},
                                                       {width + 17, height}};

        for (const auto& [requestW, requestH] : requests)
        {
            uint32_t w = requestW, h = requestH;
            // A resizable editor must always adjust, whatever was asked.
            ASSERT_TRUE (gui->adjust_size (instance.plugin, &w, &h)) << requestW << " x " << requestH;
            const auto where = ::testing::Message() << requestW << " x " << requestH << " -> " << w << " x " << h;
            // The adjusted size must lie within the limits.
            EXPECT_TRUE ((int) w >= minW && (int) w <= maxW && (int) h >= minH && (int) h <= maxH) << where;
            if (ratio > 0.0)
                EXPECT_NEAR ((double) w, h * ratio, 1.0) << where;

            // The adjusted size must be accepted.
            EXPECT_TRUE (gui->set_size (instance.plugin, w, h)) << where;
            uint32_t nowW = 0, nowH = 0;
            gui->get_size (instance.plugin, &nowW, &nowH);
            // get_size must report it afterwards.
            EXPECT_EQ (std::make_pair (nowW, nowH), std::make_pair (w, h)) << where;
        }

        // Sizes outside the limits (or off the aspect ratio) are refused and change nothing.
        const std::pair<uint32_t, uint32_t> refused[]{{(uint32_t) minW - 1, (uint32_t) minH - 1},
                                                      {(uint32_t) maxW + 2, (uint32_t) maxH + 2}};
        for (const auto& [w, h] : refused)
        {
            uint32_t beforeW = 0, beforeH = 0, afterW = 0, afterH = 0;
            gui->get_size (instance.plugin, &beforeW, &beforeH);
            // Refused, and the size reported before and after must be the same.
            EXPECT_FALSE (gui->set_size (instance.plugin, w, h)) << w << " x " << h;
            gui->get_size (instance.plugin, &afterW, &afterH);
            EXPECT_EQ (std::make_pair (afterW, afterH), std::make_pair (beforeW, beforeH));
        }
        if (ratio > 0.0)
            EXPECT_FALSE (gui->set_size (instance.plugin, (uint32_t) maxW, (uint32_t) minH));
    }

    // The editor is destroyed before the instance.
    gui->destroy (instance.plugin);
}
//==================================================================================================
// Hostile calls: a host that breaks the contract gets a refusal (false, null, CLAP_PROCESS_ERROR, an
// event skipped) and nothing changes; what the host does afterwards, keeping the contract, works as if
// the call had never been made. Each row runs in a child process of its own.

// One block of host buffers with recognisable contents, to tell whether a refused block touched them.
struct MarkedBlock
{
    // Short blocks keep the many child processes of the table quick.
    static constexpr uint32_t frames = 64;
    // Sample values every untouched buffer still holds after a refused block.
    static constexpr float inputMark = 0.25f, outputMark = -7.0f;

    // Members are initialised in declaration order: the four vectors exist before the pointer
    // arrays below take their data.
    std::vector<float> inL = std::vector<float> (frames, inputMark), inR = inL;
    std::vector<float> outL = std::vector<float> (frames, outputMark), outR = outL;
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    clap_audio_buffer input{in, nullptr, 2, 0, 0};
    clap_audio_buffer output{out, nullptr, 2, 0, 0};
    InputEvents events;
    OutputEvents outEvents;
    // Points at this object's own buffers and lists, fully set up for a valid 64-frame block.
    clap_process process{-1, frames, nullptr, &input, &output, 1, 1, &events.list, &outEvents.list};

    MarkedBlock() = default;
    // Copying is deleted because the pointers would still refer to the original. With copying
    // deleted, moving is not available either.
    MarkedBlock (const MarkedBlock&) = delete;

    bool untouched() const
    {
        const auto all = [] (const std::vector<float>& v, float x)
        { return std::all_of (v.begin(), v.end(), [x] (float sample) { return sample == x; }); };
        // Every sample of every buffer must still hold its mark.
        return all (inL, inputMark) && all (inR, inputMark) && all (outL, outputMark) && all (outR, outputMark);
    }

    // Processes the block as described; answers whether the plug-in refused it and left the buffers be.
    bool refusedBy (const clap_plugin* plugin)
    {
        // The buffers are checked only after an error answer. A block that was processed fails at
        // once.
        return plugin->process (plugin, &process) == processError && untouched();
    }
};

// A parameter change stored whole, whose header claims only the header's size.
void addShortParamChange (InputEvents& events)
{
    // A complete parameter change, then shortened.
    events.addParam (expectedIdFor (ParameterIds::cutL), 0.9);
    // The header now claims only the header's size, less than a parameter change's. The plug-in
    // must skip the event instead of reading past that size.
    events.events.back().header.size = sizeof (clap_event_header);
}

// Blocks of a sine after the hostile call, the first at 2x, the second switched to 4x: what a host that
// keeps the contract hears from then on.
std::vector<float> ordinaryBlocks (const clap_plugin* plugin)
{
    // The samples the host hears: the first block's outputs, then the second's, each left then
    // right.
    std::vector<float> heard;
    // Empty if activation or start fails. The caller treats an empty vector as failed.
    if (!plugin->activate (plugin, 48000.0, 1, MarkedBlock::frames) || !plugin->start_processing (plugin))
        return heard;

    for (int b = 0; b < 2; ++b)
    {
        MarkedBlock block;
        for (uint32_t i = 0; i < MarkedBlock::frames; ++i)
        {
            block.inL[i] = 0.3f * std::sin (0.05f * (float) (b * MarkedBlock::frames + i));
            block.inR[i] = 0.3f * std::cos (0.031f * (float) (b * MarkedBlock::frames + i));
        }
        // The os switch goes to 0 in the first block and to 1 in the second. This checks that an
        // earlier contract-breaking call left nothing that breaks a mid-stream switch.
        block.events.addParam (expectedIdFor (ParameterIds::os), b == 0 ? 0.0 : 1.0);
        // Any answer other than continue leaves nothing to compare.
        if (plugin->process (plugin, &block.process) != processContinue)
            return {};
        heard.insert (heard.end(), block.outL.begin(), block.outL.end());
        heard.insert (heard.end(), block.outR.begin(), block.outR.end());
    }

    // Leaves the plug-in inactive, as runHostileCall expects before destroying it.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
    return heard;
}

struct HostileCall
{
    // What runHostileCall prepares before making the row's call.
    enum class On
    {
        nothing,       // nothing made for the row: it calls the factory or makes its own instances
        uninitialised, // a plug-in created but not initialised
        inactive,      // initialised
        active,        // initialised, activated at 48 kHz for MarkedBlock::frames and processing
    };

    // Label in failure messages.
    const char* what;
    // Which plug-in state the call is made in.
    On on;
    // Makes the call(s); answers whether the plug-in answered as it must.
    std::function<bool (const clap_plugin*)> answeredAsItMust;
    // Whether the saved state and the blocks that follow must be those of an instance that never had
    // the call (false where the call itself is a change the host may make, as a load or an activation).
    bool changesNothing = true;
};

// What a row's child reports, bit by bit; all set is a pass.
enum : uint8_t
{
    // The call answered as the contract requires.
    answered = 1,
    // The saved state afterwards is what it was, or the row allows a change.
    stateKept = 2,
    // Later blocks are finite and, unless the row allows a change, identical to a fresh
    // instance's.
    laterBlocksKept = 4,
    // Value 7. runHostileCall reports this only when every check passed.
    allKept = answered | stateKept | laterBlocksKept,
};

uint8_t runHostileCall (const HostileCall& row)
{
    // Runs in a child process. ClapLibrary was already loaded in the parent and is inherited.
    auto& lib = ClapLibrary::get();
    // No factory means no plug-in at all, which counts as a failure.
    if (lib.factory == nullptr)
        return 0;

    // Rows that make their own instances or call the factory pass or fail as a whole.
    if (row.on == HostileCall::On::nothing)
        return row.answeredAsItMust (nullptr) ? allKept : 0;

    // The blocks that follow, from an instance that never had the call.
    std::vector<float> expectedBlocks;
    {
        // The reference instance is scoped, so it is destroyed before the instance under test is
        // made.
        Instance reference;
        if (reference.plugin == nullptr)
            return 0;
        expectedBlocks = ordinaryBlocks (reference.plugin);
    }

    TestHost testHost;
    // Created but not yet initialised, so uninitialised rows can call into it before init.
    const auto* plugin = lib.factory->create_plugin (lib.factory, &testHost.host, Qrv7ClapIds::pluginId);
    if (plugin == nullptr)
        return 0;

    uint8_t report = 0;
    // Before init there is no state to save, so the answer alone sets both bits. A later init
    // failure clears everything.
    if (row.on == HostileCall::On::uninitialised)
    {
        report |= row.answeredAsItMust (plugin) ? answered | stateKept : 0;
        if (!plugin->init (plugin))
            report = 0;
    }
    else if (plugin->init (plugin))
    {
        // The state extension, fetched after init.
        const auto* state = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState));
        // Saves in 64 KiB chunks, so saves are quick and compare as whole blocks.
        const auto save = [plugin, state]
        {
            ChunkedOutStream out;
            out.maxChunk = 1 << 16;
            state->save (plugin, &out.stream);
            return out.bytes;
        };
        // The state before the call.
        const auto before = save();

        // Active rows get a started instance. If that cannot be had, the row fails.
        if (row.on == HostileCall::On::active &&
            !(plugin->activate (plugin, 48000.0, 1, MarkedBlock::frames) && plugin->start_processing (plugin)))
        {
            plugin->destroy (plugin);
            return 0;
        }

        report |= row.answeredAsItMust (plugin) ? answered : 0;

        // Stopped and deactivated after the call, so the save and later blocks run on an inactive
        // instance.
        if (row.on == HostileCall::On::active)
        {
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
        }
        // Rows where the call may change the state skip this comparison.
        report |= !row.changesNothing || save() == before ? stateKept : 0;
    }

    // Blocks played after the call, through a fresh activation.
    const auto later = ordinaryBlocks (plugin);
    // An empty result means the later activation or blocks failed.
    const auto finite =
        !later.empty() && std::all_of (later.begin(), later.end(), [] (float x) { return std::isfinite (x); });
    // Finite output is always required. Identity with the reference is required only for rows that
    // must change nothing.
    report |= finite && (!row.changesNothing || later == expectedBlocks) ? laterBlocksKept : 0;

    plugin->destroy (plugin);
    return report;
}

const clap_plugin_params& paramsOf (const clap_plugin* plugin)
{
    // Assumes the parameters extension. Every row calls it on an initialised plug-in.
    return *static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, extParams));
}

// A text typed for the left cutoff: refused, and the value slot left as it was.
bool textRefused (const clap_plugin* plugin, const std::string& text)
{
    // -1 is a value no refused parse may write.
    double value = -1.0;
    // Refused means both: the answer is false and the output is not written.
    return !paramsOf (plugin).text_to_value (plugin, expectedIdFor (ParameterIds::cutL), text.c_str(), &value) &&
           value == -1.0;
}

// A host that offers the parameters extension with one of its functions missing.
struct HostWithoutRescan : TestHost
{
    HostWithoutRescan()
    {
        // Replaces only get_extension, so every other host function stays as TestHost set it.
        host.get_extension = [] (const clap_host* h, const char* id) -> const void*
        {
            // rescan is null. clear and request_flush are present but do nothing.
            static const clap_host_params params{nullptr, [] (const clap_host*, clap_id, uint32_t) {},
                                                 [] (const clap_host*) {}};
            // Every other extension id goes through TestHost's lookup.
            return std::string (id) == extParams ? &params : TestHost::getExtension (h, id);
        };
    }
};

// A state that sets the left cutoff to the given text, read through a fresh instance's save.
std::vector<uint8_t> stateWithCutoff (const std::string& valueText)
{
    // A fresh processor's text, with one value replaced.
    auto text = freshStateText();
    // The attribute pattern holding the left cutoff's value.
    const auto key = std::string ("id=\"") + ParameterIds::cutL + "\" value=\"";
    const auto at = text.find (key);
    // An empty block if the pattern is missing. The rows using it then fail to load.
    if (at == std::string::npos)
        return {};
    const auto valueStart = at + key.size();
    // Replaces everything up to the closing quote. For example, value="0.5" becomes
    // value="1e9999999999".
    text.replace (valueStart, text.find ('"', valueStart) - valueStart, valueText);
    return stateBlock (text);
}

double cutoffOf (const clap_plugin* plugin)
{
    // -1 if the plug-in refuses the read.
    double value = -1.0;
    paramsOf (plugin).get_value (plugin, expectedIdFor (ParameterIds::cutL), &value);
    return value;
}

// Where each channel of a block starts, in samples, inside one stretch of host memory.
struct ChannelLayout
{
    // Offsets in samples into a memory area of four channels' length, for left and right. For
    // example, {{0, 64}, {64, 0}} puts the outputs where the opposite inputs are.
    uint32_t in[2], out[2];
};

// Seven blocks through channels laid out in one stretch of memory, against a fresh instance given
// separate buffers: after each block the memory must hold what the host wrote there with the outputs of
// separate buffers written over it, channel by channel, and nothing else changed; and no block may
// allocate (where allocations are counted).
bool aliasedChannelsSoundAsSeparateOnes (const clap_plugin* plugin, const ChannelLayout& layout)
{
    // 64 frames, so four channels fill 256 samples.
    constexpr auto frames = MarkedBlock::frames;
    // A fresh instance given separate buffers produces the expected output.
    Instance reference;
    if (reference.plugin == nullptr || !reference.plugin->activate (reference.plugin, 48000.0, 1, frames) ||
        !reference.plugin->start_processing (reference.plugin))
        return false;

    // Seven blocks, so state carried between blocks (filters, smoothing) is compared too.
    for (uint32_t b = 0; b < 7; ++b)
    {
        // Every sample starts at 0.125, so samples the plug-in should not touch can be recognised.
        std::vector<float> memory (4 * frames, 0.125f);
        for (uint32_t i = 0; i < frames; ++i)
        {
            // Inputs are written into the aliased memory. Where input channels overlap, the later
            // write wins, exactly as the host left it.
            memory[layout.in[0] + i] = 0.4f * std::sin (0.05f * static_cast<float> (b * frames + i));
            memory[layout.in[1] + i] = 0.3f * std::cos (0.17f * static_cast<float> (b * frames + i));
        }

        // Separate buffers holding what the aliased input channels hold at the start of the block.
        std::vector<float> inL (memory.begin() + layout.in[0], memory.begin() + layout.in[0] + frames);
        std::vector<float> inR (memory.begin() + layout.in[1], memory.begin() + layout.in[1] + frames);
        std::vector<float> outL (frames), outR (frames);
        float* separateIn[2] = {inL.data(), inR.data()};
        float* separateOut[2] = {outL.data(), outR.data()};
        clap_audio_buffer referenceIn{separateIn, nullptr, 2, 0, 0}, referenceOut{separateOut, nullptr, 2, 0, 0};
        // Null event lists for both calls, so the plug-in must accept a block without events.
        clap_process separate{-1, frames, nullptr, &referenceIn, &referenceOut, 1, 1, nullptr, nullptr};
        if (reference.plugin->process (reference.plugin, &separate) != processContinue)
            return false;

        // Expected memory: everything as the host wrote it, with the outputs copied over it, left
        // then right. With both outputs at one offset, the right channel's output is what remains.
        auto expected = memory;
        std::copy (outL.begin(), outL.end(), expected.begin() + layout.out[0]);
        std::copy (outR.begin(), outR.end(), expected.begin() + layout.out[1]);

        float* aliasedIn[2] = {memory.data() + layout.in[0], memory.data() + layout.in[1]};
        float* aliasedOut[2] = {memory.data() + layout.out[0], memory.data() + layout.out[1]};
        clap_audio_buffer input{aliasedIn, nullptr, 2, 0, 0}, output{aliasedOut, nullptr, 2, 0, 0};
        clap_process aliased{-1, frames, nullptr, &input, &output, 1, 1, nullptr, nullptr};
        // Compared after processing. Where allocations are not counted, the number never moves, so
        // this check always passes there.
        const auto requestedBefore = allocationControl::bytesRequested();
        const auto status = plugin->process (plugin, &aliased);
        const auto allocated = allocationControl::bytesRequested() != requestedBefore;
        // Fails on an error, on any allocation, or on any sample that differs from the expected
        // memory.
        if (status != processContinue || allocated || memory != expected)
            return false;
    }

    reference.plugin->stop_processing (reference.plugin);
    reference.plugin->deactivate (reference.plugin);
    return true;
}

// A list whose size claims the most events a count can hold, while only its first ones are there: past
// them it answers null. It counts the events asked for.
struct ListClaimingMore
{
    // The events really present.
    InputEvents real;
    // Number of get calls. It stays small only if the plug-in stops at the first null.
    uint64_t asked = 0;
    // Claims UINT32_MAX events, whatever it holds.
    clap_input_events list{this, [] (const clap_input_events*) { return UINT32_MAX; },
                           [] (const clap_input_events* l, uint32_t i) -> const clap_event_header*
                           {
                               auto& self = *static_cast<ListClaimingMore*> (l->ctx);
                               ++self.asked;
                               // Null past the real events. A reader that goes on would make
                               // billions of calls.
                               return i < self.real.events.size() ? &self.real.events[i].header : nullptr;
                           }};
};

// A block and a flush, each with a list that claims far more events than it holds: each takes its one
// real change and asks for no event past the first missing one (the list's claim would take seconds
// per call).
bool listClaimingMoreIsReadToItsEnd (const clap_plugin* plugin)
{
    // The left cutoff, changed in the block and restored in the flush.
    const auto id = expectedIdFor (ParameterIds::cutL);
    const auto before = cutoffOf (plugin);

    MarkedBlock block;
    ListClaimingMore inBlock;
    inBlock.real.addParam (id, 0.9);
    block.process.in_events = &inBlock.list;
    // Block-level: the one real change must apply.
    const auto processed = plugin->process (plugin, &block.process) == processContinue;
    const auto changedInBlock = cutoffOf (plugin) != before;

    ListClaimingMore inFlush;
    // The flush restores the earlier value, so this row changes nothing overall.
    inFlush.real.addParam (id, before);
    paramsOf (plugin).flush (plugin, &inFlush.list, nullptr);

    // Each list may be asked for its one real event and the first missing one, never more.
    return processed && changedInBlock && cutoffOf (plugin) == before && inBlock.asked <= 2 && inFlush.asked <= 2;
}

TEST (ClapHostileCalls, AreRefusedAndChangeNothing)
{
    using On = HostileCall::On;
    // 2^20 bytes.
    constexpr auto mebibyte = std::size_t{1} << 20;

    // Makes a row from a change to an otherwise valid MarkedBlock. The row passes when that block
    // is refused and its buffers are untouched.
    const auto withBlock = [] (const std::function<void (MarkedBlock&)>& damage)
    {
        return [damage] (const clap_plugin* plugin)
        {
            MarkedBlock block;
            damage (block);
            return block.refusedBy (plugin);
        };
    };

    // Makes a row from a channel layout. The row passes when the aliased channels sound as
    // separate ones and nothing allocates.
    const auto withLayout = [] (ChannelLayout layout)
    { return [layout] (const clap_plugin* plugin) { return aliasedChannelsSoundAsSeparateOnes (plugin, layout); }; };

    // Makes a row whose check runs inside a probe instance of its own. The shortened event must
    // reach the processor as no MIDI at all.
    const auto withProbeEvent = [] (uint16_t type)
    {
        return [type] (const clap_plugin*)
        {
            ProbeInstance probe;
            if (probe.plugin == nullptr || !probe.plugin->activate (probe.plugin, 48000.0, 1, 64))
                return false;

            InputEvents events;
            if (type == eventMidi)
                events.addMidi (0x90, 60, 100, 3);
            else
                events.addNoteOn (60, 3);
            // The header shrunk to its own size, as addShortParamChange does for a parameter
            // change.
            events.events.back().header.size = sizeof (clap_event_header);

            std::vector<float> l (64), r (64);
            float* ptrs[2] = {l.data(), r.data()};
            clap_audio_buffer buffer{ptrs, nullptr, 2, 0, 0};
            clap_process process{-1, 64, nullptr, &buffer, &buffer, 1, 1, &events.list, nullptr};
            const auto status = probe.plugin->process (probe.plugin, &process);
            const auto& blocks = ProbeProcessor::current->blocks;
            // Processed, with the event skipped: the last block recorded has no MIDI positions.
            return status == processContinue && !blocks.empty() && blocks.back().midiPositions.empty();
        };
    };

    const HostileCall rows[] = {
        // Audio buffers described wrongly
        {"a null left input channel", On::active, withBlock ([] (MarkedBlock& b) { b.in[0] = nullptr; })},
        {"a null right input channel", On::active, withBlock ([] (MarkedBlock& b) { b.in[1] = nullptr; })},
        {"a null output channel", On::active, withBlock ([] (MarkedBlock& b) { b.out[1] = nullptr; })},
        {"no output array for one output", On::active,
         withBlock ([] (MarkedBlock& b) { b.process.audio_outputs = nullptr; })},
        {"no input array for one input", On::active,
         withBlock ([] (MarkedBlock& b) { b.process.audio_inputs = nullptr; })},
        {"three outputs counted, one given", On::active,
         withBlock ([] (MarkedBlock& b) { b.process.audio_outputs_count = 3; })},
        {"two inputs counted, one given", On::active,
         withBlock ([] (MarkedBlock& b) { b.process.audio_inputs_count = 2; })},
        {"an event list without its functions", On::active,
         withBlock ([] (MarkedBlock& b) { b.events.list.size = nullptr; })},
        {"an output list without its function", On::active,
         withBlock ([] (MarkedBlock& b) { b.outEvents.list.try_push = nullptr; })},
        {"no process structure", On::active,
         [] (const clap_plugin* plugin) { return plugin->process (plugin, nullptr) == processError; }},
        {"an event list that claims more events than it holds", On::active, listClaimingMoreIsReadToItsEnd},

        // Input and output channels sharing memory: the output of separate buffers
        {"input channels crossed over the output channels", On::active, withLayout ({{0, 64}, {64, 0}})},
        {"the right input channel's buffer as both output channels", On::active, withLayout ({{0, 64}, {64, 64}})},
        {"an output channel straddling both input channels", On::active, withLayout ({{0, 64}, {32, 128}})},

        // Events shorter than their type: skipped
        {"a parameter change shorter than its type, in a block", On::active,
         [] (const clap_plugin* plugin)
         {
             // The short event must be skipped and the block processed. That nothing changed is
             // checked through state and later blocks.
             MarkedBlock block;
             addShortParamChange (block.events);
             return plugin->process (plugin, &block.process) == processContinue;
         }},
        {"a parameter change shorter than its type, in a flush", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // The flush answers nothing, so the row rests entirely on the state and later-block
             // checks.
             InputEvents events;
             addShortParamChange (events);
             paramsOf (plugin).flush (plugin, &events.list, nullptr);
             return true;
         }},
        {"a note shorter than its type", On::nothing, withProbeEvent (eventNoteOn)},
        {"a MIDI event shorter than its type", On::nothing, withProbeEvent (eventMidi)},

        // Typed text that is not valid UTF-8, and text far longer than any value
        {"text ending inside a two-byte character", On::inactive, [] (auto p) { return textRefused (p, "\xc3"); }},
        {"text ending inside a three-byte character", On::inactive,
         [] (auto p) { return textRefused (p, "\xe2\x82"); }},
        {"a digit, then half a character", On::inactive, [] (auto p) { return textRefused (p, "9\xc3"); }},
        {"a letter, then three bytes of four", On::inactive, [] (auto p) { return textRefused (p, "a\xf0\x9f"); }},
        {"bytes that are never UTF-8", On::inactive, [] (auto p) { return textRefused (p, "\xff\xfe\xfd"); }},
        {"a mebibyte of digits, answered in time", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // A mebibyte of the digit 7. The answer is not checked; the row passes if the call
             // returns within the child's time and changes nothing.
             const std::string digits (mebibyte, '7');
             double value = -1.0;
             paramsOf (plugin).text_to_value (plugin, expectedIdFor (ParameterIds::cutL), digits.c_str(), &value);
             return true;
         }},

        // Sample rates far below audio, with the test riff playing
        {"the smallest rate with the test riff playing", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // Starts the test riff by flush before activation.
             InputEvents riff;
             riff.addParam (expectedIdFor (ParameterIds::test), 1.0);
             paramsOf (plugin).flush (plugin, &riff.list, nullptr);
             // The smallest positive double as the rate. It must still activate.
             if (!plugin->activate (plugin, std::numeric_limits<double>::denorm_min(), 1, MarkedBlock::frames))
                 return false;
             MarkedBlock block;
             const auto status = plugin->process (plugin, &block.process);
             plugin->deactivate (plugin);
             const auto finite = [] (const std::vector<float>& v)
             { return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); }); };
             // Output must be finite at that rate. The row may change the state, since it turned
             // on the riff.
             return status == processContinue && finite (block.outL) && finite (block.outR);
         },
         false},

        // Numbers in a crafted state: taken, as the number means
        {"a state whose value overflows every exponent", On::inactive,
         [] (auto p) { return loadState (p, stateWithCutoff ("1e9999999999"), 4096) && cutoffOf (p) == 1.0; }, false},
        {"a state whose value underflows every exponent", On::inactive,
         [] (auto p) { return loadState (p, stateWithCutoff ("1e-9999999999"), 4096) && cutoffOf (p) == 0.0; }, false},

        // A refused activation leaves nothing half-made: the next ordinary one works at 2x and 4x
        {"an activation whose buffers cannot be had", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // Caps allocations at the sanitiser's limit, so the same size fails in both builds.
             allocationControl::failAbove (allocationControl::sanitiserAllocationLimit);
             // Twenty million frames need buffers larger than the cap, so the activation must fail
             // cleanly.
             const auto activated = plugin->activate (plugin, 48000.0, 1, 20000000);
             // The cap is lifted before anything else runs, so the later blocks allocate freely.
             allocationControl::failAbove (SIZE_MAX);
             return !activated;
         }},

        // Calls before init, and answers the contract fixes
        {"activate before init", On::uninitialised,
         [] (const clap_plugin* plugin) { return !plugin->activate (plugin, 48000.0, 1, 64); }},
        {"deactivate, reset and process before init", On::uninitialised,
         [] (const clap_plugin* plugin)
         {
             // Before init, deactivate and reset must do nothing harmful.
             plugin->deactivate (plugin);
             plugin->reset (plugin);
             MarkedBlock block;
             // Process must be refused with the buffers untouched, and no extension may be offered
             // yet.
             return block.refusedBy (plugin) && plugin->get_extension (plugin, extParams) == nullptr;
         }},
        {"start processing while inactive", On::inactive,
         [] (const clap_plugin* plugin) { return !plugin->start_processing (plugin); }},
        {"a descriptor past the plug-in count", On::nothing,
         [] (const clap_plugin*)
         {
             // One past the only plug-in, and the largest index, must both give null.
             const auto* factory = ClapLibrary::get().factory;
             return factory->get_plugin_descriptor (factory, 1) == nullptr &&
                    factory->get_plugin_descriptor (factory, UINT32_MAX) == nullptr;
         }},
        {"render modes that do not exist", On::inactive,
         [] (const clap_plugin* plugin)
         {
             const auto* render = static_cast<const clap_plugin_render*> (plugin->get_extension (plugin, extRender));
             // Two values besides the two modes the plug-in accepted in ClapRender must be
             // refused.
             return !render->set (plugin, 2) && !render->set (plugin, -1);
         }},

        // A stream longer than any state is read no further than the longest state and the chunk that
        // passes it, into a buffer that doubles as it fills up to that state's length
        {"a state stream past the longest state", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // The length of the longest state the processor allows.
             const auto longest = Qrv7AudioProcessor::maxStateBlockBytes();
             // 256 MiB of 'x', read 4096 bytes at a time.
             ChunkedInStream in (std::vector<uint8_t> (256 * mebibyte, 'x'));
             in.maxChunk = 4096;
             // Measured after the stream's own vector was made, so only the plug-in's requests
             // count.
             const auto before = allocationControl::bytesRequested();
             const auto taken = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState))
                                    ->load (plugin, &in.stream);
             const auto requested = allocationControl::bytesRequested() - before;
             // The read must go past the longest state but stop within one more chunk. Where
             // allocations are counted, a buffer doubling up to that length requests under twice
             // it in total, so less than three times leaves margin.
             return !taken && in.position > longest && in.position <= longest + 4096 &&
                    (!allocationControl::counts() || requested < 3 * longest);
         }},

        // An exception inside a call is the call's refusal. A state of another processor as long as a
        // state may be, its text one element's content, with the allocator giving no more than reading
        // the stream takes: what the restore cannot have must refuse the load (a reader that gathers
        // the content in one buffer runs out of memory)
        {"a state whose restore runs out of memory", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // A root other than the processor's own.
             const std::string open = "<OTHER>", close = "</OTHER>";
             // As long as a state may be, filled with 'x'.
             std::vector<uint8_t> block (Qrv7AudioProcessor::maxStateBlockBytes(), 'x');
             // The text length is the block minus its 8-byte head and final byte.
             const auto textLength = static_cast<uint32_t> (block.size() - 9);
             std::memcpy (block.data(), "VC2!", 4);
             // The length is written into bytes 4 to 7, low byte first. Shift 0 fills byte 4.
             for (int shift = 0; shift < 32; shift += 8)
                 block[4 + shift / 8] = static_cast<uint8_t> (textLength >> shift);
             // The opening tag right after the head, and the closing tag ending just before the
             // final byte, so the whole text is one element's content.
             std::copy (open.begin(), open.end(), block.begin() + 8);
             std::copy (close.begin(), close.end(), block.end() - 1 - static_cast<long> (close.size()));
             block.back() = 0;

             // Allocations larger than the block now fail. The stream's own copy is already
             // allocated.
             allocationControl::failAbove (block.size());
             // The block is moved into the stream, so no second copy of it is needed.
             const auto taken = loadState (plugin, std::move (block), 4096);
             // The cap is lifted again before the row returns.
             allocationControl::failAbove (SIZE_MAX);
             return !taken;
         }},
        // A save whose text cannot be had (where allocations can be made to fail at that size); the
        // host's stream has its room already
        {"a save that runs out of memory", On::inactive,
         [] (const clap_plugin* plugin)
         {
             ChunkedOutStream out;
             // 64 KiB reserved before the cap, so the stream's own inserts need no new allocation.
             out.bytes.reserve (std::size_t{1} << 16);
             // No allocation above 512 bytes may succeed while the save runs.
             allocationControl::failAbove (512);
             const auto saved = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState))
                                    ->save (plugin, &out.stream);
             allocationControl::failAbove (SIZE_MAX);
             // Where allocations are counted, the save must fail. Under the sanitiser the cap
             // stays high, the save succeeds, and counts() is false, so both builds pass only with
             // the expected answer.
             return saved != allocationControl::counts();
         }},

        // The plug-in and host pointers themselves, and the host's own functions
        {"no plug-in", On::nothing,
         [] (const clap_plugin*)
         {
             Instance instance;
             const auto& params = instance.params();
             double value = -1.0;
             // With a null plug-in: count answers 0, and get_value answers false without writing
             // the value.
             return params.count (nullptr) == 0 && !params.get_value (nullptr, 1, &value) && value == -1.0;
         }},
        {"a host without its callback function", On::nothing,
         [] (const clap_plugin*)
         {
             TestHost host;
             // A host missing request_callback cannot be served, so the factory must refuse to
             // create a plug-in for it.
             host.host.request_callback = nullptr;
             const auto* factory = ClapLibrary::get().factory;
             return factory->create_plugin (factory, &host.host, Qrv7ClapIds::pluginId) == nullptr;
         }},
        {"a host whose parameters extension lacks a function", On::nothing,
         [] (const clap_plugin*)
         {
             HostWithoutRescan host;
             const auto* factory = ClapLibrary::get().factory;
             const auto* plugin = factory->create_plugin (factory, &host.host, Qrv7ClapIds::pluginId);
             const auto taken =
                 plugin != nullptr && plugin->init (plugin) && loadState (plugin, stateBlock (freshStateText()), 4096);
             if (plugin != nullptr)
                 plugin->destroy (plugin);
             return taken;
         }},
        {"a text buffer whose capacity is past the int range", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // The host's buffer holds 64 bytes; what the text needs is all that may be written.
             std::vector<char> buffer (64, 'x');
             // The true text, written with the buffer's real size.
             char expected[64]{};
             const auto id = expectedIdFor (ParameterIds::cutL);
             const auto& params = paramsOf (plugin);
             // Claimed capacity UINT32_MAX on a 64-byte buffer. Only the text and its terminator
             // may be written, so exactly 64 − length − 1 bytes still hold 'x'.
             return params.value_to_text (plugin, id, 0.5, expected, sizeof (expected)) &&
                    params.value_to_text (plugin, id, 0.5, buffer.data(), UINT32_MAX) &&
                    std::string (buffer.data()) == expected &&
                    std::count (buffer.begin(), buffer.end(), 'x') ==
                        64 - static_cast<long> (std::strlen (expected)) - 1;
         }},
        {"a stream that claims to have written more than it was given", On::inactive,
         [] (const clap_plugin* plugin)
         {
             // No context is needed. Each write reports one byte more than it was given.
             clap_ostream boastful{nullptr, [] (const clap_ostream*, const void*, uint64_t size) -> int64_t {
                                       return static_cast<int64_t> (size + 1);
                                   }};
             // A stream reporting more than it was given is a failed write, so the save must fail.
             return !static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState))
                         ->save (plugin, &boastful);
         }},
    };

    // Each row runs in a child process of its own, so a row that hangs or crashes leaves the other
    // rows and the run intact.
    for (const auto& row : rows)
    {
        // A 60-second limit, enough for the slow rows such as the 256 MiB stream.
        const auto report = runInChildProcess ([&row] { return runHostileCall (row); }, 60);
        // Prints why a row failed: hung, crashed, or the bits it reported.
        EXPECT_EQ (report, static_cast<int> (allKept))
            << row.what << ": "
            << (report == childHung      ? "hung"
                : report == childCrashed ? "crashed"
                                         : "answered " + std::to_string (report));
    }
}
} // namespace

// Registers the JUCE environment after gtest has parsed its flags. gtest owns the environment and
// tears it down after the last test.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    // Returns gtest's result as the program's exit code.
    return RUN_ALL_TESTS();
}
