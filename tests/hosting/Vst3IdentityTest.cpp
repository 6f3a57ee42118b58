// What a VST3 host reads from the built TrevikVarnell_QRV7.vst3: factory information, the two
// classes, the event input, the factory program list and the parameters, which must be the same 21
// (same ids, same names) that the CLAP plug-in shows. The library is loaded with dlopen and spoken
// to through the VST3 interfaces only.

#include "ClapAbi.h"
#include "ParameterLayout.h"
#include "Qrv7ClapIds.h"
#include "Vst3SdkHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <string>

juce::AudioProcessor* createPluginFilter();

namespace Steinberg::Vst
{
DEF_CLASS_IID (IUnitInfo)
} // namespace Steinberg::Vst

namespace
{
using namespace Steinberg;
using namespace vst3host;

// Converts a zero-terminated UTF-16 String128 from the SDK to UTF-8 through juce::String; a bus
// named "MIDI Input" comes back as the std::string "MIDI Input", so names can be compared with
// plain literals.
std::string toUtf8 (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)))
        .toStdString();
}

TEST (Vst3Identity, FactoryNamesTheMakerItsWebAddressAndNoEmail)
{
    auto& lib = Vst3Library::get();
    // dlerror explains a failed dlopen; the ASSERT ends the test early so the factory is never
    // called through a null pointer.
    ASSERT_NE (lib.handle, nullptr) << dlerror();
    ASSERT_NE (lib.factory, nullptr);

    PFactoryInfo info{};
    ASSERT_EQ (lib.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Trevik Varnell");
    EXPECT_STREQ (info.url, Qrv7ClapIds::url); // one web address for both plug-in formats
    EXPECT_STREQ (info.email, "");
    // Equality rather than a bit test: the factory must declare UTF-16 strings and set no other
    // flag.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST (Vst3Identity, TwoClassesNamedAfterThePluginWithTheirIdsAndCategory)
{
    auto& lib = Vst3Library::get();
    ASSERT_NE (lib.factory, nullptr);
    // IPluginFactory2 is needed for getClassInfo2, which adds category, sub-categories and SDK
    // version; the Ptr releases the queried reference when the test ends.
    auto factory2 = query<IPluginFactory2> (lib.factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_EQ (lib.factory->countClasses(), 2);

    // Compared by index, so the factory must list the audio module first and the controller
    // second.
    const std::pair<const char*, const TUID*> expected[] = {{"Audio Module Class", &componentId},
                                                            {"Component Controller Class", &controllerId}};

    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 info{};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        EXPECT_STREQ (info.category, expected[i].first);
        // The class id must equal the id that Vst3Instance uses to create the component; the
        // category is streamed so a failure says which class it was.
        EXPECT_TRUE (FUnknownPrivate::iidEqual (info.cid, *expected[i].second)) << info.category;
        EXPECT_STREQ (info.name, "Trevik Varnell QRV-7");
        EXPECT_STREQ (info.vendor, "Trevik Varnell");
        EXPECT_STREQ (info.version, "1.0.0");
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (info.classFlags, 0u);
        // rfind at position 0 returns 0 only when the string starts with "VST 3.", so "VST 3.7.9"
        // passes and any other prefix yields npos.
        EXPECT_EQ (std::string (info.sdkVersion).rfind ("VST 3.", 0), 0u) << info.sdkVersion;
    }
}

TEST (Vst3Identity, OneMidiEventInputAndStereoAudio)
{
    // A default Vst3Instance has no host context and is connected; a null component means creation
    // or initialize was refused.
    Vst3Instance vst3;
    ASSERT_NE (vst3.component, nullptr);

    EXPECT_EQ (vst3.component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (vst3.component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    Vst::BusInfo bus{};
    ASSERT_EQ (vst3.component->getBusInfo (Vst::kEvent, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ (toUtf8 (bus.name), "MIDI Input");

    for (auto direction : {Vst::kInput, Vst::kOutput})
    {
        ASSERT_EQ (vst3.component->getBusCount (Vst::kAudio, direction), 1);
        ASSERT_EQ (vst3.component->getBusInfo (Vst::kAudio, direction, 0, bus), kResultOk);
        EXPECT_EQ (toUtf8 (bus.name), direction == Vst::kInput ? "Input" : "Output");
        EXPECT_EQ (bus.channelCount, 2);
    }
}

TEST (Vst3Identity, FactoryProgramListHoldsTheTwentyFourPrograms)
{
    Vst3Instance vst3;
    ASSERT_NE (vst3.controller, nullptr);
    // query returns null when the controller does not implement IUnitInfo, which stops the test
    // here.
    auto units = query<Vst::IUnitInfo> (vst3.controller.get());
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (toUtf8 (list.name), "Factory Presets");
    ASSERT_EQ (list.programCount, 24);

    // The processor is built in-process as the reference for program names, so the VST3 list must
    // match it one for one.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_EQ (processor->getNumPrograms(), 24);
    for (int32 i = 0; i < list.programCount; ++i)
    {
        Vst::String128 name{};
        // Programs are addressed by the list's own id and an index from 0 to 23.
        ASSERT_EQ (units->getProgramName (list.id, i, name), kResultOk);
        EXPECT_EQ (toUtf8 (name), processor->getProgramName (i).toStdString()) << i;
        EXPECT_FALSE (toUtf8 (name).empty());
    }

    Vst::UnitInfo root{};
    ASSERT_GE (units->getUnitCount(), 1);
    // Unit 0 must be the root unit, and it must point to the same program list.
    ASSERT_EQ (units->getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (toUtf8 (root.name), "Root Unit");
    EXPECT_EQ (root.programListId, list.id);

    // The list is driven by a program-change parameter with one step per program.
    bool foundProgramParameter = false;
    for (int32 i = 0; i < vst3.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        // Every parameter carrying kIsProgramChange is checked, so a second one would also have to
        // pass.
        vst3.controller->getParameterInfo (i, info);
        if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
        {
            foundProgramParameter = true;
            EXPECT_EQ (toUtf8 (info.title), "Program");
            // 24 programs give 23 steps: normalised value k/23 selects program k, from 0/23 up to
            // 23/23.
            EXPECT_EQ (info.stepCount, 23);
            EXPECT_EQ (info.unitId, root.id);
        }
    }
    EXPECT_TRUE (foundProgramParameter);
}

TEST (Vst3Identity, ShowsTheSameParametersAsTheClapPlugin)
{
    Vst3Instance vst3;
    ASSERT_NE (vst3.controller, nullptr);

    // Every VST3 parameter by number, with the client's own (bypass, program, MIDI controllers).
    std::map<Vst::ParamID, Vst::ParameterInfo> vst3Params;
    int bypassCount = 0;
    for (int32 i = 0; i < vst3.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        ASSERT_EQ (vst3.controller->getParameterInfo (i, info), kResultOk);
        // Keyed by id, so a repeated id would keep only the last parameter seen.
        vst3Params[info.id] = info;
        if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
            ++bypassCount;
    }
    // Exactly one parameter may carry the bypass flag.
    EXPECT_EQ (bypassCount, 1);

    // The CLAP plug-in, loaded as a CLAP host would.
    void* clapLibrary = dlopen (QRV7_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (clapLibrary, nullptr) << dlerror();
    const auto* entry = static_cast<const clapabi::clap_plugin_entry*> (dlsym (clapLibrary, "clap_entry"));
    ASSERT_NE (entry, nullptr);
    // The CLAP entry is initialised with the library path before its factory is asked for.
    ASSERT_TRUE (entry->init (QRV7_CLAP_PATH));
    const auto* factory =
        static_cast<const clapabi::clap_plugin_factory*> (entry->get_factory (clapabi::pluginFactoryId));
    ASSERT_NE (factory, nullptr);

    clapabi::clap_host host{};
    host.clap_version = clapabi::clapVersion;
    // A minimal host: empty strings, no extensions, and callbacks that do nothing, so the plug-in
    // cannot depend on the host.
    host.name = host.vendor = host.url = host.version = "";
    host.get_extension = [] (const clapabi::clap_host*, const char*) -> const void* { return nullptr; };
    host.request_restart = host.request_process = host.request_callback = [] (const clapabi::clap_host*) {};
    const auto* plugin = factory->create_plugin (factory, &host, Qrv7ClapIds::pluginId);
    ASSERT_NE (plugin, nullptr);
    // init must succeed before get_extension is called on the plug-in.
    ASSERT_TRUE (plugin->init (plugin));
    const auto* params =
        static_cast<const clapabi::clap_plugin_params*> (plugin->get_extension (plugin, clapabi::extParams));
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->count (plugin), 21u);

    for (uint32_t i = 0; i < 21; ++i)
    {
        clapabi::clap_param_info clap{};
        ASSERT_TRUE (params->get_info (plugin, i, &clap));
        // The CLAP id is looked up directly as a VST3 ParamID, so both formats must use the same
        // numbers.
        const auto found = vst3Params.find (clap.id);
        ASSERT_NE (found, vst3Params.end()) << ParameterIds::hostOrder[i];
        // hostOrder[i] names the parameter in failure messages.
        EXPECT_EQ (toUtf8 (found->second.title), clap.name) << ParameterIds::hostOrder[i];
        // A stepped CLAP parameter counts the VST3 parameter's steps; the others share its normalised range.
        const auto steps = (clap.flags & clapabi::paramIsStepped) != 0 ? clap.max_value - clap.min_value : 1.0;
        EXPECT_EQ (found->second.stepCount, (clap.flags & clapabi::paramIsStepped) != 0 ? (int32) steps : 0)
            << ParameterIds::hostOrder[i];
        EXPECT_NEAR (found->second.defaultNormalizedValue * steps, clap.default_value, 1.0e-6)
            << ParameterIds::hostOrder[i];
        // None of the shared parameters may be hidden from the host.
        EXPECT_EQ (found->second.flags & Vst::ParameterInfo::kIsHidden, 0) << ParameterIds::hostOrder[i];
    }

    // The plug-in is destroyed before the entry is deinitialised, in reverse order of creation.
    plugin->destroy (plugin);
    entry->deinit();
}
} // namespace
