#pragma once

// A VST3 host made of the SDK's interfaces alone: the built library loaded with dlopen (QRV7_VST3_PATH),
// its factory, and one component with its controller, connected as a host connects them. Include it in
// one source per test program: it defines the interface ids it uses.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <memory>

namespace Steinberg::Vst
{
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IConnectionPoint)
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

// One component and its controller, connected as a host connects them.
struct Vst3Instance
{
    Ptr<Vst::IComponent> component;
    Ptr<Vst::IEditController> controller;
    Ptr<Vst::IConnectionPoint> componentPoint, controllerPoint;

    Vst3Instance()
    {
        auto* factory = Vst3Library::get().factory;
        if (factory == nullptr)
            return;

        void* object = nullptr;
        if (factory->createInstance (componentId, Vst::IComponent::iid, &object) == kResultOk)
            component.reset (static_cast<Vst::IComponent*> (object));
        if (component == nullptr || component->initialize (nullptr) != kResultOk)
            return;

        TUID controllerClass{};
        component->getControllerClassId (controllerClass);
        object = nullptr;
        if (factory->createInstance (controllerClass, Vst::IEditController::iid, &object) == kResultOk)
            controller.reset (static_cast<Vst::IEditController*> (object));
        if (controller == nullptr || controller->initialize (nullptr) != kResultOk)
            return;

        componentPoint = query<Vst::IConnectionPoint> (component.get());
        controllerPoint = query<Vst::IConnectionPoint> (controller.get());
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint.get());
            controllerPoint->connect (componentPoint.get());
        }
    }

    ~Vst3Instance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        componentPoint.reset();
        controllerPoint.reset();
        if (controller != nullptr)
            controller->terminate();
        if (component != nullptr)
            component->terminate();
    }
};

} // namespace vst3host
