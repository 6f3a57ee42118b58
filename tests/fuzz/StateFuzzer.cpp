// Hostile saved-state blocks, given to the processor's restore and to the CLAP plug-in's state.load
// (through its entry and factory, as a host loads it): neither may crash, hang or leak, whatever they
// are given every parameter ends inside its range and finite, and both decide alike: load answers
// true exactly when the processor takes the block, and the two end in the same state. What either takes
// saves as a block that another instance takes, to the same values, saving again to the same bytes.
#include "ClapAbi.h"
#include "FactoryPresets.h"
#include "Qrv7AudioProcessor.h"
#include "Qrv7ClapIds.h"
#include "QuietClapHost.h"
#include "StateBlock.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" const clapabi::clap_plugin_entry clap_entry;

namespace
{
using namespace clapabi;

[[noreturn]] void fail (const char* what, const juce::String& id, double value)
{
    std::fprintf (stderr, "state fuzzer: %s (%s = %.9g)\n", what, id.toRawUTF8(), value);
    std::abort();
}

// Made once and kept for the whole run (reachable, so not a leak).
Qrv7AudioProcessor& makeKeptProcessor()
{
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return *new Qrv7AudioProcessor();
}

Qrv7AudioProcessor& processor()
{
    static auto& instance = makeKeptProcessor();
    return instance;
}

// Another instance, which only ever restores what the first one saved.
Qrv7AudioProcessor& otherProcessor()
{
    static auto& instance = makeKeptProcessor();
    return instance;
}

// The CLAP plug-in, created through the library's entry for a host that offers no extension.
struct ClapPlugin
{
    clap_host host = quietClapHost ("state fuzzer");
    const clap_plugin* plugin = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_params* params = nullptr;

    ClapPlugin()
    {
        clap_entry.init ("");
        const auto* factory = static_cast<const clap_plugin_factory*> (clap_entry.get_factory (pluginFactoryId));
        plugin = factory != nullptr ? factory->create_plugin (factory, &host, Qrv7ClapIds::pluginId) : nullptr;
        if (plugin == nullptr || !plugin->init (plugin))
            fail ("the CLAP plug-in cannot be made", "", 0);

        state = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, extState));
        params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, extParams));
        if (state == nullptr || params == nullptr)
            fail ("the CLAP plug-in lacks its state or parameters", "", 0);
    }

    static ClapPlugin& get()
    {
        static auto* instance = new ClapPlugin(); // kept for the whole run, like the processor
        return *instance;
    }

    bool load (const void* data, std::size_t size) const { return loadClapState (*plugin, *state, data, size); }

    std::vector<std::uint8_t> save() const
    {
        std::vector<std::uint8_t> bytes;
        const clap_ostream stream{&bytes,
                                  [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t
                                  {
                                      const auto* p = static_cast<const std::uint8_t*> (buffer);
                                      static_cast<std::vector<std::uint8_t>*> (s->ctx)->insert (
                                          static_cast<std::vector<std::uint8_t>*> (s->ctx)->end(), p, p + size);
                                      return static_cast<int64_t> (size);
                                  }};
        if (!state->save (plugin, &stream))
            fail ("CLAP state.save failed", "", 0);
        return bytes;
    }

    // The values the host reads (normalised, or item indices for stepped parameters), in the plug-in's
    // parameter order.
    std::vector<double> values() const
    {
        std::vector<double> result;
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info info{};
            double value = -1.0;
            if (!params->get_info (plugin, i, &info) || !params->get_value (plugin, info.id, &value))
                fail ("CLAP parameter cannot be read", "", i);
            if (!(value >= info.min_value && value <= info.max_value))
                fail ("CLAP value outside its range", info.name, value);
            if ((info.flags & clapabi::paramIsStepped) != 0 && value != std::floor (value))
                fail ("CLAP stepped value between its steps", info.name, value);
            result.push_back (value);
        }
        return result;
    }
};

std::vector<float> checkedValues (Qrv7AudioProcessor& p)
{
    std::vector<float> values;

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto normalised = ranged->getValue();
        if (!(normalised >= 0.0f && normalised <= 1.0f))
            fail ("normalised value outside 0..1", ranged->paramID, normalised);

        const auto plain = p.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        if (!std::isfinite (plain) || plain < range.start || plain > range.end)
            fail ("plain value outside the range", ranged->paramID, plain);

        values.push_back (plain);
    }

    if (p.getCurrentProgram() < 0 || p.getCurrentProgram() >= numFactoryPresets)
        fail ("program index outside the programs", "presetIndex", p.getCurrentProgram());

    return values;
}

std::vector<std::uint8_t> saved (Qrv7AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return {bytes, bytes + block.getSize()};
}

// The CLAP plug-in follows the processor: the same answer and the same saved state.
void checkClapAgrees (bool processorTook, bool clapTook, const std::vector<double>& clapBefore, Qrv7AudioProcessor& p)
{
    const auto& clap = ClapPlugin::get();

    if (clapTook != processorTook)
        fail ("CLAP state.load answered otherwise than the processor's restore", "taken", clapTook ? 1 : 0);
    if (!clapTook && clap.values() != clapBefore)
        fail ("CLAP state.load refused the block but changed a value", "", 0);
    if (clap.save() != saved (p))
        fail ("the CLAP plug-in and the processor saved different states", "", 0);
}
} // namespace

// With QRV7_WRITE_LIMIT_INPUTS naming a folder, writes there two inputs too large to keep as seeds, and
// ends: a fresh state padded with a comment to the longest block a restore reads, and the same one byte
// longer.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto* folder = std::getenv ("QRV7_WRITE_LIMIT_INPUTS");
    if (folder == nullptr)
        return 0;

    const auto fresh = saved (processor());
    const std::string text (fresh.begin() + 8, fresh.end() - 1), end = "</TVQRV7>";

    for (const auto extra : {0, 1})
    {
        const auto length = Qrv7AudioProcessor::maxStateBlockBytes() - 9 + static_cast<std::size_t> (extra);
        auto padded = text;
        padded.insert (padded.rfind (end), "<!--" + std::string (length - text.size() - 7, ' ') + "-->");

        const auto block = stateBlockOf (padded);

        const auto path = std::string (folder) + (extra == 0 ? "/at-the-limit" : "/past-the-limit");
        auto* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr || std::fwrite (block.data(), 1, block.size(), file) != block.size() ||
            std::fclose (file) != 0)
            fail ("cannot write an input", path, 0);
    }

    std::exit (0);
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    auto& p = processor();
    const auto& clap = ClapPlugin::get();

    const auto took = p.restoreState (data, static_cast<int> (size));
    const auto restored = checkedValues (p);
    const auto program = p.getCurrentProgram();

    auto clapBefore = clap.values();
    checkClapAgrees (took, clap.load (data, size), clapBefore, p);

    // What was taken saves as a block that another instance takes, to the same values, and saves again
    // to the same bytes.
    const auto block = saved (p);
    if (!p.restoreState (block.data(), static_cast<int> (block.size())))
        fail ("a saved block was refused", "", 0);
    const auto again = checkedValues (p);

    auto& other = otherProcessor();
    if (!other.restoreState (block.data(), static_cast<int> (block.size())))
        fail ("another instance refused a saved block", "", 0);
    if (checkedValues (other) != again || other.getCurrentProgram() != p.getCurrentProgram())
        fail ("another instance restored a saved block to other values", "", 0);
    if (saved (other) != block)
        fail ("a saved block saved again to other bytes", "", 0);

    // Re-announcing a value converts it to normalised and back, which may move it by a rounding step.
    for (size_t i = 0; i < restored.size(); ++i)
        if (std::abs (again[i] - restored[i]) > 1.0e-5f * std::max (1.0f, std::abs (restored[i])))
            fail ("saved block restored to another value", p.getParameters()[(int) i]->getName (64), again[i]);

    if (p.getCurrentProgram() != program)
        fail ("saved block restored to another program", "presetIndex", p.getCurrentProgram());

    clapBefore = clap.values();
    const auto clapBlock = clap.save();
    checkClapAgrees (true, clap.load (clapBlock.data(), clapBlock.size()), clapBefore, p);

    return 0;
}
