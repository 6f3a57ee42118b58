#pragma once

// A CLAP host that offers the plug-in no extension and ignores its requests, and a state load through a
// stream that gives whatever is asked of it: enough to drive a plug-in's state outside a real host.

#include "ClapAbi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

inline clapabi::clap_host quietClapHost (const char* name)
{
    using clapabi::clap_host;
    clap_host host{};
    host.clap_version = clapabi::clapVersion;
    host.name = name;
    host.vendor = "";
    host.url = "";
    host.version = "1";
    host.get_extension = [] (const clap_host*, const char*) -> const void* { return nullptr; };
    host.request_restart = [] (const clap_host*) {};
    host.request_process = [] (const clap_host*) {};
    host.request_callback = [] (const clap_host*) {};
    return host;
}

inline bool loadClapState (const clapabi::clap_plugin& plugin, const clapabi::clap_plugin_state& state,
                           const void* data, std::size_t size)
{
    struct Reader
    {
        const std::uint8_t* data;
        std::size_t size, position = 0;
    } reader{static_cast<const std::uint8_t*> (data), size};

    const clapabi::clap_istream stream{&reader,
                                       [] (const clapabi::clap_istream* s, void* buffer, uint64_t wanted) -> int64_t
                                       {
                                           auto& r = *static_cast<Reader*> (s->ctx);
                                           const auto n = std::min<uint64_t> (wanted, r.size - r.position);
                                           if (n > 0)
                                               std::memcpy (buffer, r.data + r.position, n);
                                           r.position += n;
                                           return static_cast<int64_t> (n);
                                       }};
    return state.load (&plugin, &stream);
}
