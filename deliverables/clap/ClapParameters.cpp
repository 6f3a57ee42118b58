// The parameter bridge: the processor's parameters as CLAP parameters (ids, host units, info, texts),
// values from the host applied without echo, and the processor's own changes queued for the host.

#include "ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace clapjuce
{
namespace
{
void* currentThreadId() noexcept
{
    return static_cast<void*> (juce::Thread::getCurrentThreadId());
}
} // namespace

// Stable CLAP id of a parameter: the framework's hash of its identifier, kept positive (the rule the
// framework's VST3 client uses for its parameter numbers, so both formats agree). Parameters
// without an identifier fall back to their index.
clap_id clapIdForParameter (juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
        return static_cast<clap_id> (withId->paramID.hashCode()) & 0x7fffffffu;

    return static_cast<clap_id> (parameter.getParameterIndex());
}

// Switches and choices (the discrete parameters with a range) are stepped for the host: their
// values travel as their plain values, the whole steps of their range (0..N-1 for a choice, 0..1
// for a switch). Every other parameter travels as its normalised value.
const juce::RangedAudioParameter* asStepped (const juce::AudioProcessorParameter& parameter)
{
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    return ranged != nullptr && parameter.isDiscrete() ? ranged : nullptr;
}

double toHostValue (const juce::AudioProcessorParameter& parameter, float normalised)
{
    if (const auto* stepped = asStepped (parameter))
        return stepped->convertFrom0to1 (normalised);
    return normalised;
}

// A host value as the normalised value the processor holds once it has taken it: a stepped value
// snapped to its step, a float value turned into the plain value the processor stores (and a saved
// state keeps) and back, so that a save and a load give the host back the value it reads now.
float heldNormalisedValue (const juce::AudioProcessorParameter& parameter, double hostValue)
{
    if (const auto* stepped = asStepped (parameter))
    {
        // Held to the range first, so that every finite host value converts to a float.
        const auto& range = stepped->getNormalisableRange();
        return stepped->convertTo0to1 (static_cast<float> (
            std::clamp (hostValue, static_cast<double> (range.start), static_cast<double> (range.end))));
    }

    auto normalised = static_cast<float> (std::clamp (hostValue, 0.0, 1.0));
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    for (int i = 0; ranged != nullptr && i < 4; ++i)
    {
        const auto held = ranged->convertTo0to1 (ranged->convertFrom0to1 (normalised));
        if (held == normalised)
            break;
        normalised = held;
    }
    return normalised;
}

//==================================================================================================
// The table of parameters, read by the host's calls

void ClapPluginInstance::buildParameterTable()
{
    parameters.clear();
    idsByIndex.clear();
    lookup.clear();

    for (auto* parameter : processor->getParameters())
    {
        const auto id = clapIdForParameter (*parameter);
        jassert (id != invalidId);
        parameters.push_back (parameter);
        idsByIndex.push_back (id);
        lookup.emplace_back (id, parameter);
    }

    std::sort (lookup.begin(), lookup.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    jassert (std::adjacent_find (lookup.begin(), lookup.end(),
                                 [] (const auto& a, const auto& b) { return a.first == b.first; }) == lookup.end());
}

juce::AudioProcessorParameter* ClapPluginInstance::findParameter (clap_id id) const noexcept
{
    const auto it = std::lower_bound (lookup.begin(), lookup.end(), id,
                                      [] (const auto& entry, clap_id wanted) { return entry.first < wanted; });
    return it != lookup.end() && it->first == id ? it->second : nullptr;
}

uint32_t ClapPluginInstance::paramCount() const
{
    return static_cast<uint32_t> (parameters.size());
}

bool ClapPluginInstance::paramInfo (uint32_t index, clap_param_info* info) const
{
    if (info == nullptr || index >= parameters.size())
        return false;

    auto* parameter = parameters[index];
    *info = {};
    info->id = idsByIndex[index];
    info->flags = parameter->isAutomatable() ? paramIsAutomatable : 0u;
    info->cookie = nullptr;
    copyText (parameter->getName (static_cast<int> (nameSize) - 1), info->name, sizeof (info->name));
    info->min_value = 0.0;
    info->max_value = 1.0;
    if (const auto* stepped = asStepped (*parameter))
    {
        info->flags |= paramIsStepped;
        info->min_value = stepped->getNormalisableRange().start;
        info->max_value = stepped->getNormalisableRange().end;
    }
    info->default_value = toHostValue (*parameter, parameter->getDefaultValue());
    return true;
}

bool ClapPluginInstance::paramValue (clap_id id, double* value) const
{
    auto* parameter = findParameter (id);
    if (parameter == nullptr || value == nullptr)
        return false;
    *value = toHostValue (*parameter, parameter->getValue());
    return true;
}

bool ClapPluginInstance::paramValueToText (clap_id id, double value, char* buffer, uint32_t capacity) const
{
    auto* parameter = findParameter (id);
    if (parameter == nullptr || buffer == nullptr || capacity == 0 || !std::isfinite (value))
        return false;

    const auto normalised = asStepped (*parameter) != nullptr ? heldNormalisedValue (*parameter, value)
                                                              : static_cast<float> (std::clamp (value, 0.0, 1.0));
    const auto maximumLength =
        static_cast<int> (std::min (capacity, static_cast<uint32_t> (std::numeric_limits<int>::max()))) - 1;
    auto text = parameter->getText (normalised, maximumLength);
    if (const auto label = parameter->getLabel(); label.isNotEmpty())
        text << " " << label;

    // Only the text and its terminator are written, never more of the buffer than they need.
    text.copyToUTF8 (buffer, capacity);
    return true;
}

// Typed text in the host's units. The processor's hook tells a text that is no value of the
// parameter (refused); without it the parameter's own reading takes every text.
bool ClapPluginInstance::paramTextToValue (clap_id id, const char* text, double* value) const
{
    auto* parameter = findParameter (id);
    if (parameter == nullptr || text == nullptr || value == nullptr)
        return false;

    // Text that is not whole UTF-8 (a host that cuts a text at a fixed length may end it inside a
    // character) is no value; the framework's string functions must never step past its end.
    const auto length = std::strlen (text);
    if (length > static_cast<std::size_t> (std::numeric_limits<int>::max()) ||
        !juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length)))
        return false;

    float normalised = 0.0f;
    if (hooks.valueForText != nullptr)
    {
        if (!hooks.valueForText (*processor, *parameter, text, &normalised))
            return false;
    }
    else
    {
        normalised = parameter->getValueForText (juce::String::fromUTF8 (text));
    }

    *value = toHostValue (*parameter, normalised);
    return true;
}

//==================================================================================================
// Values from the host, and the processor's own changes sent back to it

// A value from the host: set it and tell the processor's listeners, without echoing it back.
void ClapPluginInstance::applyParamValue (const clap_event_param_value& event)
{
    auto* parameter = findParameter (event.param_id);
    if (parameter == nullptr || !std::isfinite (event.value))
        return;

    const auto value = heldNormalisedValue (*parameter, event.value);
    const ScopedHostApplying applying (*this);
    parameter->setValue (value);
    parameter->sendValueChangedMessageToListeners (value);
}

void ClapPluginInstance::flushParams (const clap_input_events* in, const clap_output_events* out)
{
    const auto count = in != nullptr && eventListReadable (in) ? in->size (in) : 0u;

    // The list ends at its first missing event, whatever size it claims.
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = in->get (in, i);
        if (header == nullptr)
            break;

        if (header->space_id == coreEventSpaceId && header->type == eventParamValue)
            if (const auto* change = eventAs<clap_event_param_value> (*header))
                applyParamValue (*change);
    }

    pushPendingEvents (out);
}

void ClapPluginInstance::queueForHost (uint16_t type, int parameterIndex, double value)
{
    if (parameterIndex < 0 || parameterIndex >= static_cast<int> (idsByIndex.size()))
        return;

    {
        const juce::SpinLock::ScopedLockType producer (producerLock);
        const auto scope = pendingFifo.write (1);
        if (scope.blockSize1 > 0)
            pending[static_cast<std::size_t> (scope.startIndex1)] = {
                type, idsByIndex[static_cast<std::size_t> (parameterIndex)], value};
    }

    // Never from the audio thread: there the host collects the queue at the end of the block.
    if (hostParams != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        hostParams->request_flush (host);
}

void ClapPluginInstance::pushPendingEvents (const clap_output_events* out)
{
    const auto ready = pendingFifo.getNumReady();
    if (out == nullptr || out->try_push == nullptr || ready == 0)
        return;

    const auto scope = pendingFifo.read (ready);
    const auto push = [out] (const PendingEvent& event)
    {
        if (event.type == eventParamValue)
        {
            clap_event_param_value value{};
            value.header = {sizeof (value), 0, coreEventSpaceId, eventParamValue, 0};
            value.param_id = event.id;
            value.note_id = -1;
            value.port_index = -1;
            value.channel = -1;
            value.key = -1;
            value.value = event.value;
            out->try_push (out, &value.header);
        }
        else
        {
            clap_event_param_gesture gesture{};
            gesture.header = {sizeof (gesture), 0, coreEventSpaceId, event.type, 0};
            gesture.param_id = event.id;
            out->try_push (out, &gesture.header);
        }
    };

    for (int i = 0; i < scope.blockSize1; ++i)
        push (pending[static_cast<std::size_t> (scope.startIndex1 + i)]);
    for (int i = 0; i < scope.blockSize2; ++i)
        push (pending[static_cast<std::size_t> (scope.startIndex2 + i)]);
}

ClapPluginInstance::ScopedHostApplying::ScopedHostApplying (ClapPluginInstance& instance)
    : slot (instance.applyingThreads[juce::MessageManager::existsAndIsCurrentThread() ? 0 : 1])
{
    slot.store (currentThreadId());
}

ClapPluginInstance::ScopedHostApplying::~ScopedHostApplying()
{
    slot.store (nullptr);
}

bool ClapPluginInstance::isHostApplying() const noexcept
{
    const auto thread = currentThreadId();
    return applyingThreads[0].load() == thread || applyingThreads[1].load() == thread;
}

void ClapPluginInstance::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    if (!isHostApplying() && index >= 0 && index < static_cast<int> (parameters.size()))
        queueForHost (eventParamValue, index, toHostValue (*parameters[static_cast<std::size_t> (index)], value));
}

void ClapPluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (!isHostApplying())
        queueForHost (eventParamGestureBegin, index, 0.0);
}

void ClapPluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (!isHostApplying())
        queueForHost (eventParamGestureEnd, index, 0.0);
}

const clap_plugin_params ClapPluginInstance::paramsExtension{
    HostCall<&ClapPluginInstance::paramCount>::call,       HostCall<&ClapPluginInstance::paramInfo>::call,
    HostCall<&ClapPluginInstance::paramValue>::call,       HostCall<&ClapPluginInstance::paramValueToText>::call,
    HostCall<&ClapPluginInstance::paramTextToValue>::call, HostCall<&ClapPluginInstance::flushParams>::call};
} // namespace clapjuce
