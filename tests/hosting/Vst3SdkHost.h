#pragma once

// A VST3 host made of the SDK's interfaces alone: the built library loaded with dlopen (QRV7_VST3_PATH),
// its factory, and one component with its controller, connected as a host connects them; for a host that
// processes, the audio processor's set-up and activation, a block of host-owned buffers, and the host's own
// parameter changes, messages, attribute lists and component handler. Include it in one source per test
// program: it defines the interface ids it uses.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Steinberg::Vst
{
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IConnectionPoint)
DEF_CLASS_IID (IAudioProcessor)
DEF_CLASS_IID (IParameterChanges)
DEF_CLASS_IID (IParamValueQueue)
DEF_CLASS_IID (IMessage)
DEF_CLASS_IID (IAttributeList)
DEF_CLASS_IID (IHostApplication)
DEF_CLASS_IID (IComponentHandler)
} // namespace Steinberg::Vst

namespace vst3host
{
using namespace Steinberg;

template <typename Interface>
struct Released
{
    void operator() (Interface* i) const
    {
        if (i != nullptr)
            i->release();
    }
};

template <typename Interface>
using Ptr = std::unique_ptr<Interface, Released<Interface>>;

template <typename Interface>
Ptr<Interface> query (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return Ptr<Interface> (static_cast<Interface*> (result));
}

// A host object of one interface, counted as the SDK counts: it lives until its last reference is released.
template <typename Interface>
struct HostObject : Interface
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            addRef();
            *object = static_cast<Interface*> (this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    virtual ~HostObject() = default;

private:
    std::atomic<uint32> references{1};
};

// Made with one reference, the caller's.
template <typename Object, typename... Arguments>
Ptr<Object> make (Arguments&&... arguments)
{
    return Ptr<Object> (new Object (std::forward<Arguments> (arguments)...));
}

struct HostAttributes : HostObject<Vst::IAttributeList>
{
    std::map<std::string, int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<char>> binaries;

    tresult PLUGIN_API setInt (AttrID id, int64 value) override { return set (ints, id, value); }
    tresult PLUGIN_API getInt (AttrID id, int64& value) override { return get (ints, id, value); }
    tresult PLUGIN_API setFloat (AttrID id, double value) override { return set (floats, id, value); }
    tresult PLUGIN_API getFloat (AttrID id, double& value) override { return get (floats, id, value); }

    tresult PLUGIN_API setString (AttrID id, const Vst::TChar* text) override
    {
        return text == nullptr ? kInvalidArgument : set (strings, id, std::u16string (text));
    }

    tresult PLUGIN_API getString (AttrID id, Vst::TChar* text, uint32 sizeInBytes) override
    {
        std::u16string value;
        const auto capacity = sizeInBytes / sizeof (Vst::TChar);
        if (get (strings, id, value) != kResultOk || capacity == 0)
            return kResultFalse;
        const auto count = std::min<size_t> (value.size(), capacity - 1);
        value.copy (text, count);
        text[count] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API setBinary (AttrID id, const void* data, uint32 sizeInBytes) override
    {
        const auto bytes = static_cast<const char*> (data);
        return set (binaries, id, std::vector<char> (bytes, bytes + sizeInBytes));
    }

    tresult PLUGIN_API getBinary (AttrID id, const void*& data, uint32& sizeInBytes) override
    {
        const auto found = id != nullptr ? binaries.find (id) : binaries.end();
        if (found == binaries.end())
            return kResultFalse;
        data = found->second.data();
        sizeInBytes = static_cast<uint32> (found->second.size());
        return kResultOk;
    }

private:
    template <typename Value>
    static tresult set (std::map<std::string, Value>& values, AttrID id, Value value)
    {
        if (id == nullptr)
            return kInvalidArgument;
        values[id] = std::move (value);
        return kResultOk;
    }

    template <typename Value>
    static tresult get (const std::map<std::string, Value>& values, AttrID id, Value& value)
    {
        const auto found = id != nullptr ? values.find (id) : values.end();
        if (found == values.end())
            return kResultFalse;
        value = found->second;
        return kResultOk;
    }
};

struct HostMessage : HostObject<Vst::IMessage>
{
    std::string id;
    Ptr<HostAttributes> attributes = make<HostAttributes>();

    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes.get(); }
};

// The host application a plug-in is initialised with: it makes the host's messages and attribute lists.
struct HostApplication : HostObject<Vst::IHostApplication>
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "qrv7 tests";
        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = static_cast<Vst::TChar> (text[i]);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID classId, TUID interfaceId, void** object) override
    {
        *object = nullptr;
        if (FUnknownPrivate::iidEqual (classId, Vst::IMessage::iid) &&
            FUnknownPrivate::iidEqual (interfaceId, Vst::IMessage::iid))
            *object = static_cast<Vst::IMessage*> (new HostMessage);
        else if (FUnknownPrivate::iidEqual (classId, Vst::IAttributeList::iid) &&
                 FUnknownPrivate::iidEqual (interfaceId, Vst::IAttributeList::iid))
            *object = static_cast<Vst::IAttributeList*> (new HostAttributes);
        return *object != nullptr ? kResultOk : kNoInterface;
    }

    // One for the whole program, as a host has.
    static HostApplication* get()
    {
        static const auto application = make<HostApplication>();
        return application.get();
    }
};

// The host's side of a controller (IEditController::setComponentHandler): it takes every edit and counts the
// restarts that tell it of a new latency, on whichever of the plug-in's threads they come.
struct HostComponentHandler : HostObject<Vst::IComponentHandler>
{
    std::atomic<int> latencyRestarts{0}; // restarts with kLatencyChanged

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if ((flags & Vst::kLatencyChanged) != 0)
            ++latencyRestarts;
        return kResultOk;
    }
};

struct HostParamQueue : HostObject<Vst::IParamValueQueue>
{
    struct Point
    {
        int32 offset;
        Vst::ParamValue value;
    };

    Vst::ParamID id;
    std::vector<Point> points;

    explicit HostParamQueue (Vst::ParamID parameter) : id (parameter) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        offset = points[static_cast<size_t> (index)].offset;
        value = points[static_cast<size_t> (index)].value;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.push_back ({offset, value});
        return kResultOk;
    }
};

// One block's parameter changes, as a host hands them to process or takes them from it.
struct HostParameterChanges : HostObject<Vst::IParameterChanges>
{
    std::vector<Ptr<HostParamQueue>> queues;

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t> (index)].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < getParameterCount(); ++index)
            if (queues[static_cast<size_t> (index)]->id == id)
                return queues[static_cast<size_t> (index)].get();
        queues.push_back (make<HostParamQueue> (id));
        return queues.back().get();
    }

    // A point of a parameter's queue, made if it is not there yet.
    void add (Vst::ParamID id, Vst::ParamValue value, int32 offset = 0)
    {
        int32 index = 0;
        addParameterData (id, index)->addPoint (offset, value, index);
    }

    // What a host does with the changes a block reports: each parameter's last value goes to the controller.
    void sendTo (Vst::IEditController& controller) const
    {
        for (const auto& queue : queues)
            if (!queue->points.empty())
                controller.setParamNormalized (queue->id, queue->points.back().value);
    }
};

// One block's audio as a host owns it: one input and one output bus, each channel a vector of its own, and the
// process data pointing at them (which a test may then break).
struct HostBlock
{
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
    Vst::AudioBusBuffers inputBus{}, outputBus{};
    Vst::ProcessData data;

    HostBlock (int32 numSamples, int32 numInputChannels, int32 numOutputChannels, float outputFill = 0.0f)
        : in (static_cast<size_t> (numInputChannels), std::vector<float> (static_cast<size_t> (numSamples))),
          out (static_cast<size_t> (numOutputChannels),
               std::vector<float> (static_cast<size_t> (numSamples), outputFill))
    {
        for (auto& channel : in)
            inPointers.push_back (channel.data());
        for (auto& channel : out)
            outPointers.push_back (channel.data());

        inputBus.numChannels = numInputChannels;
        inputBus.channelBuffers32 = inPointers.data();
        outputBus.numChannels = numOutputChannels;
        outputBus.channelBuffers32 = outPointers.data();

        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
    }

    HostBlock (const HostBlock&) = delete;
    HostBlock& operator= (const HostBlock&) = delete;
};

// Limits the address space to 1 GiB beyond what the process uses now, so that a client that allocates without
// bound fails instead of taking the machine's memory. False when the present size cannot be read or the limit
// cannot be set.
inline bool limitAddressSpaceToOneGiBMore()
{
    long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }
    if (pages <= 0)
        return false;
    const rlim_t limit =
        static_cast<rlim_t> (pages) * static_cast<rlim_t> (sysconf (_SC_PAGESIZE)) + (rlim_t (1) << 30);
    const rlimit addressSpace{limit, limit};
    return setrlimit (RLIMIT_AS, &addressSpace) == 0;
}

struct Vst3Library
{
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;

    static Vst3Library& get()
    {
        static Vst3Library library;
        return library;
    }

private:
    Vst3Library()
    {
        handle = dlopen (QRV7_VST3_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using ModuleEntry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*) ();
        if (auto entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
            entry == nullptr || !entry (handle))
            return;
        if (auto get = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
            factory = get();
    }
};

const TUID componentId = INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x5476566E /* TvVn */, 0x54767172 /* Tvqr */);
const TUID controllerId = INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x5476566E, 0x54767172);

// One component and its controller, initialised with a host context (or none) and connected as a host
// connects them, or left unconnected.
struct Vst3Instance
{
    Ptr<Vst::IComponent> component;
    Ptr<Vst::IEditController> controller;
    Ptr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    Ptr<Vst::IAudioProcessor> processor;
    bool started = false; // activated by start, until stop

    explicit Vst3Instance (FUnknown* hostContext = nullptr, bool connected = true)
    {
        auto* factory = Vst3Library::get().factory;
        if (factory == nullptr)
            return;

        void* object = nullptr;
        if (factory->createInstance (componentId, Vst::IComponent::iid, &object) == kResultOk)
            component.reset (static_cast<Vst::IComponent*> (object));
        if (component == nullptr || component->initialize (hostContext) != kResultOk)
            return;
        processor = query<Vst::IAudioProcessor> (component.get());

        TUID controllerClass{};
        component->getControllerClassId (controllerClass);
        object = nullptr;
        if (factory->createInstance (controllerClass, Vst::IEditController::iid, &object) == kResultOk)
            controller.reset (static_cast<Vst::IEditController*> (object));
        if (controller == nullptr || controller->initialize (hostContext) != kResultOk)
            return;

        componentPoint = query<Vst::IConnectionPoint> (component.get());
        controllerPoint = query<Vst::IConnectionPoint> (controller.get());
        if (connected && componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint.get());
            controllerPoint->connect (componentPoint.get());
        }
        else
        {
            componentPoint.reset();
            controllerPoint.reset();
        }
    }

    // What a host does before its first block: the bus arrangements, both audio buses on, the set-up,
    // activation and processing on. False when a step is refused.
    bool start (Vst::SpeakerArrangement input, Vst::SpeakerArrangement output, int32 maxSamplesPerBlock = 512,
                double sampleRate = 48000.0)
    {
        if (processor == nullptr || processor->setBusArrangements (&input, 1, &output, 1) != kResultTrue)
            return false;
        for (auto direction : {Vst::kInput, Vst::kOutput})
            if (component->activateBus (Vst::kAudio, direction, 0, true) != kResultTrue)
                return false;
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate};
        if (processor->setupProcessing (setup) != kResultTrue || component->setActive (true) != kResultOk)
            return false;
        started = true;
        return processor->setProcessing (true) == kResultOk;
    }

    void stop()
    {
        processor->setProcessing (false);
        component->setActive (false);
        started = false;
    }

    tresult process (HostBlock& block, Vst::IParameterChanges* changes = nullptr,
                     Vst::IParameterChanges* reported = nullptr)
    {
        block.data.inputParameterChanges = changes;
        block.data.outputParameterChanges = reported;
        return processor->process (block.data);
    }

    ~Vst3Instance()
    {
        if (started)
            stop();
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        componentPoint.reset();
        controllerPoint.reset();
        processor.reset();
        if (controller != nullptr)
            controller->terminate();
        if (component != nullptr)
            component->terminate();
    }
};

} // namespace vst3host
