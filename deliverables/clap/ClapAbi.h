/*
 * Declares, as plain C structures, the interface a CLAP host and plug-in share. A host finds the
 * plug-in's exported clap_plugin_entry, calls init with the library path, asks get_factory for
 * pluginFactoryId, and calls create_plugin with its own clap_host; the returned clap_plugin must
 * pass init before anything else. Every feature beyond the core is an extension: get_extension
 * takes one of the "clap.*" ids and returns a table of function pointers, which the caller casts
 * to the matching struct. Audio and events then flow through process, one clap_process per block.
 */
#pragma once

// Binary interface of CLAP 1.2.10 as this plug-in and its test host use it: the plain C structures,
// identifiers and constants that a CLAP host and plug-in exchange. Only the parts this project
// needs are declared. Every structure keeps the C layout of the 64-bit ABI; the static_asserts at
// the end pin the sizes and offsets a host relies on.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Exports the entry symbol from the shared library even when the build hides symbols by default;
// each platform needs its own spelling.
#define QRV7_CLAP_EXPORT __declspec(dllexport)
#else
#define QRV7_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

namespace clapabi
{
// C language linkage for the function-pointer types, so they match what a C host compiles; the
// enclosing namespace keeps the names out of the global scope.
extern "C"
{
    //==============================================================================================
    // Versions, ids, string sizes

    struct clap_version_t
    {
        // Three 4-byte fields, so the struct is 12 bytes with 4-byte alignment; that is why later
        // structs that start with it pad to offset 16.
        uint32_t major;
        uint32_t minor;
        uint32_t revision;
    };

    // The version this plug-in reports in its entry and descriptor.
    inline constexpr clap_version_t clapVersion{1, 2, 10};

    using clap_id = uint32_t;
    // Marks an absent id, for example an audio port's in_place_pair when the port has no partner.
    inline constexpr clap_id invalidId = UINT32_MAX;

    // Fixed arrays that the writer fills with a terminated string; anything longer has to be cut
    // to 255 characters plus the terminator.
    inline constexpr std::size_t nameSize = 256;  // fixed-size names: ports, parameters
    inline constexpr std::size_t pathSize = 1024; // fixed-size paths: parameter modules

    //==============================================================================================
    // Events

    struct clap_event_header
    {
        // A reader can step past an event type it does not know by advancing this many bytes.
        uint32_t size;     // size of the whole event, header included
        uint32_t time;     // sample offset within the block
        uint16_t space_id; // event space; 0 is the core space
        // Read as one of the event types below only when space_id is coreEventSpaceId.
        uint16_t type;
        uint32_t flags;
    };

    inline constexpr uint16_t coreEventSpaceId = 0;

    enum : uint32_t
    {
        // Flag bits for the header's flags field; they combine with bitwise or.
        eventIsLive = 1u << 0,
        eventDontRecord = 1u << 1,
    };

    enum : uint16_t
    {
        // Numbers fixed by the interface, so they must not be renumbered: the four note types use
        // clap_event_note, values and modulation have their own structs, and both gesture types
        // share clap_event_param_gesture.
        eventNoteOn = 0,
        eventNoteOff = 1,
        eventNoteChoke = 2,
        eventNoteEnd = 3,
        eventNoteExpression = 4,
        eventParamValue = 5,
        eventParamMod = 6,
        eventParamGestureBegin = 7,
        eventParamGestureEnd = 8,
        eventTransport = 9,
        eventMidi = 10,
        eventMidiSysex = 11,
        eventMidi2 = 12,
    };

    struct clap_event_note
    {
        clap_event_header header;
        int32_t note_id;
        int16_t port_index;
        int16_t channel;
        int16_t key;
        double velocity; // 0..1
    };

    struct clap_event_param_value
    {
        clap_event_header header;
        clap_id param_id;
        // The cookie the plug-in put in clap_param_info, handed back with each event.
        void* cookie;
        int32_t note_id; // -1 for "any"
        int16_t port_index;
        int16_t channel;
        int16_t key;
        // A plain value between the parameter's min_value and max_value.
        double value;
    };

    struct clap_event_param_mod
    {
        clap_event_header header;
        clap_id param_id;
        void* cookie;
        int32_t note_id;
        int16_t port_index;
        int16_t channel;
        int16_t key;
        // An offset added to the parameter's value, not a replacement for it.
        double amount;
    };

    struct clap_event_param_gesture
    {
        clap_event_header header;
        clap_id param_id;
    };

    struct clap_event_midi
    {
        clap_event_header header;
        // Header 16 bytes plus port 2 plus data 3 gives 21, padded to 24 by the header's 4-byte
        // alignment.
        uint16_t port_index;
        uint8_t data[3];
    };

    // Left incomplete, because only a pointer to it is needed here and nothing reads its fields.
    struct clap_event_transport; // passed by pointer only

    struct clap_input_events
    {
        // Opaque to the plug-in; the list passes itself back to its own callbacks.
        void* ctx;
        uint32_t (*size) (const clap_input_events* list);
        // Valid only for an index below what size returned.
        const clap_event_header* (*get) (const clap_input_events* list, uint32_t index);
    };

    struct clap_output_events
    {
        void* ctx;
        // False when the host cannot take the event.
        bool (*try_push) (const clap_output_events* list, const clap_event_header* event);
    };

    //==============================================================================================
    // Processing

    struct clap_audio_buffer
    {
        // Each non-null array holds channel_count channel pointers.
        float** data32;
        double** data64;
        uint32_t channel_count;
        uint32_t latency;
        // Bit i set means channel i holds one value for the whole block; it can flag channels 0 to
        // 63 only.
        uint64_t constant_mask;
    };

    struct clap_process
    {
        int64_t steady_time;
        // Samples per channel in every buffer of this call, and the bound below which every event
        // time falls.
        uint32_t frames_count;
        // May be null, and is only ever read through the pointer.
        const clap_event_transport* transport;
        const clap_audio_buffer* audio_inputs;
        clap_audio_buffer* audio_outputs;
        // Lengths of the audio_inputs and audio_outputs arrays.
        uint32_t audio_inputs_count;
        uint32_t audio_outputs_count;
        const clap_input_events* in_events;
        const clap_output_events* out_events;
    };

    using clap_process_status = int32_t;

    enum : clap_process_status
    {
        // processContinueIfNotQuiet and processTail let the host stop calling once output is quiet
        // or the tail has ended; processSleep lets it wait for new events.
        processError = 0,
        processContinue = 1,
        processContinueIfNotQuiet = 2,
        processTail = 3,
        processSleep = 4,
    };

    //==============================================================================================
    // Host, plug-in, descriptor, factory, entry

    struct clap_host
    {
        clap_version_t clap_version;
        // Reserved for the host's own pointer; the plug-in leaves it alone.
        void* host_data;
        const char* name;
        const char* vendor;
        const char* url;
        const char* version;
        // Null for an extension the host does not offer, so the plug-in must check before calling
        // through it.
        const void* (*get_extension) (const clap_host* host, const char* extension_id);
        void (*request_restart) (const clap_host* host);
        void (*request_process) (const clap_host* host);
        // The host answers later by calling the plug-in's on_main_thread.
        void (*request_callback) (const clap_host* host);
    };

    struct clap_plugin_descriptor
    {
        clap_version_t clap_version;
        const char* id;
        const char* name;
        const char* vendor;
        const char* url;
        const char* manual_url;
        const char* support_url;
        const char* version;
        const char* description;
        const char* const* features; // null-terminated list
    };

    struct clap_plugin
    {
        const clap_plugin_descriptor* desc;
        // The plug-in's own pointer, reachable from every callback through the plugin argument.
        void* plugin_data;
        // Must succeed before any other call; the state benchmark aborts when it fails.
        bool (*init) (const clap_plugin* plugin);
        void (*destroy) (const clap_plugin* plugin);
        // Process calls that follow get frames_count within the given minimum and maximum.
        bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                          uint32_t max_frames_count);
        void (*deactivate) (const clap_plugin* plugin);
        bool (*start_processing) (const clap_plugin* plugin);
        void (*stop_processing) (const clap_plugin* plugin);
        void (*reset) (const clap_plugin* plugin);
        clap_process_status (*process) (const clap_plugin* plugin, const clap_process* process);
        // Returns a table such as clap_plugin_state for extState, or null; the caller casts it to
        // the matching struct.
        const void* (*get_extension) (const clap_plugin* plugin, const char* id);
        void (*on_main_thread) (const clap_plugin* plugin);
    };

    inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

    struct clap_plugin_factory
    {
        uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);
        const clap_plugin_descriptor* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);
        // Null when plugin_id matches no descriptor.
        const clap_plugin* (*create_plugin) (const clap_plugin_factory* factory, const clap_host* host,
                                             const char* plugin_id);
    };

    struct clap_plugin_entry
    {
        clap_version_t clap_version;
        // Called once, with the library's path, before get_factory; deinit undoes it.
        bool (*init) (const char* plugin_path);
        void (*deinit)();
        const void* (*get_factory) (const char* factory_id);
    };

    //==============================================================================================
    // Extension "clap.audio-ports"

    inline constexpr const char* extAudioPorts = "clap.audio-ports";
    inline constexpr const char* portMono = "mono";
    inline constexpr const char* portStereo = "stereo";

    enum : uint32_t
    {
        audioPortIsMain = 1u << 0,
        audioPortSupports64Bits = 1u << 1,
        audioPortPrefers64Bits = 1u << 2,
        audioPortRequiresCommonSampleSize = 1u << 3,
    };

    struct clap_audio_port_info
    {
        clap_id id;
        char name[nameSize];
        uint32_t flags;
        uint32_t channel_count;
        // Points to portMono or portStereo.
        const char* port_type;
        // invalidId when the port has no partner for in-place processing.
        clap_id in_place_pair;
    };

    struct clap_plugin_audio_ports
    {
        uint32_t (*count) (const clap_plugin* plugin, bool is_input);
        bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
    };

    //==============================================================================================
    // Extension "clap.note-ports"

    inline constexpr const char* extNotePorts = "clap.note-ports";

    enum : uint32_t
    {
        noteDialectClap = 1u << 0,
        noteDialectMidi = 1u << 1,
        noteDialectMidiMpe = 1u << 2,
        noteDialectMidi2 = 1u << 3,
    };

    struct clap_note_port_info
    {
        clap_id id;
        uint32_t supported_dialects;
        // Holds one of the dialect bits that supported_dialects also sets.
        uint32_t preferred_dialect;
        char name[nameSize];
    };

    struct clap_plugin_note_ports
    {
        uint32_t (*count) (const clap_plugin* plugin, bool is_input);
        bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info);
    };

    //==============================================================================================
    // Extension "clap.params"

    inline constexpr const char* extParams = "clap.params";

    enum : uint32_t
    {
        paramIsStepped = 1u << 0,
        paramIsPeriodic = 1u << 1,
        paramIsHidden = 1u << 2,
        paramIsReadonly = 1u << 3,
        paramIsBypass = 1u << 4,
        paramIsAutomatable = 1u << 5,
        // Bits 6 to 9 and 11 to 14 are left out because this project needs none of them.
        paramIsModulatable = 1u << 10,
        paramRequiresProcess = 1u << 15,
        paramIsEnum = 1u << 16,
    };

    enum : uint32_t
    {
        paramRescanValues = 1u << 0,
        paramRescanText = 1u << 1,
        paramRescanInfo = 1u << 2,
        paramRescanAll = 1u << 3,
    };

    struct clap_param_info
    {
        clap_id id;
        uint32_t flags;
        void* cookie;
        // Shown name and a slash-separated group path, both terminated within their arrays.
        char name[nameSize];
        char module[pathSize];
        double min_value;
        double max_value;
        double default_value;
    };

    struct clap_plugin_params
    {
        uint32_t (*count) (const clap_plugin* plugin);
        bool (*get_info) (const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
        bool (*get_value) (const clap_plugin* plugin, clap_id param_id, double* out_value);
        // Writes at most out_buffer_capacity bytes, terminator included.
        bool (*value_to_text) (const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                               uint32_t out_buffer_capacity);
        bool (*text_to_value) (const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                               double* out_value);
        // Lets the host apply parameter events when no process call is running.
        void (*flush) (const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
    };

    struct clap_host_params
    {
        void (*rescan) (const clap_host* host, uint32_t flags);
        void (*clear) (const clap_host* host, clap_id param_id, uint32_t flags);
        void (*request_flush) (const clap_host* host);
    };

    //==============================================================================================
    // Extension "clap.state"

    inline constexpr const char* extState = "clap.state";

    struct clap_istream
    {
        void* ctx;
        // Bytes read (0 at the end of the stream, -1 on error).
        int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
    };

    struct clap_ostream
    {
        void* ctx;
        // Bytes written (possibly fewer than asked, -1 on error).
        int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
    };

    struct clap_plugin_state
    {
        // Save may take several write calls, because a write can take fewer bytes than asked; the
        // benchmark's loads reach load through loadClapState.
        bool (*save) (const clap_plugin* plugin, const clap_ostream* stream);
        bool (*load) (const clap_plugin* plugin, const clap_istream* stream);
    };

    struct clap_host_state
    {
        // Tells the host the state changed and should be saved again.
        void (*mark_dirty) (const clap_host* host);
    };

    //==============================================================================================
    // Extensions "clap.latency", "clap.tail", "clap.render"

    inline constexpr const char* extLatency = "clap.latency";
    inline constexpr const char* extTail = "clap.tail";
    inline constexpr const char* extRender = "clap.render";

    struct clap_plugin_latency
    {
        // Latency in samples; after a change the plug-in reports through clap_host_latency.
        uint32_t (*get) (const clap_plugin* plugin);
    };

    struct clap_host_latency
    {
        void (*changed) (const clap_host* host);
    };

    struct clap_plugin_tail
    {
        uint32_t (*get) (const clap_plugin* plugin); // samples; INT32_MAX and above: infinite
    };

    struct clap_host_tail
    {
        void (*changed) (const clap_host* host);
    };

    using clap_plugin_render_mode = int32_t;

    enum : clap_plugin_render_mode
    {
        renderRealtime = 0,
        renderOffline = 1,
    };

    struct clap_plugin_render
    {
        bool (*has_hard_realtime_requirement) (const clap_plugin* plugin);
        // False when the plug-in refuses the mode.
        bool (*set) (const clap_plugin* plugin, clap_plugin_render_mode mode);
    };

    //==============================================================================================
    // Extension "clap.gui"

    inline constexpr const char* extGui = "clap.gui";
    inline constexpr const char* windowApiX11 = "x11";
    inline constexpr const char* windowApiWin32 = "win32";
    inline constexpr const char* windowApiCocoa = "cocoa";

    struct clap_window
    {
        const char* api;
        // Only the member named by api is meaningful; x11 holds a window id, not a pointer.
        union
        {
            void* cocoa;
            unsigned long x11;
            void* win32;
            void* ptr;
        };
    };

    struct clap_gui_resize_hints
    {
        bool can_resize_horizontally;
        bool can_resize_vertically;
        bool preserve_aspect_ratio;
        uint32_t aspect_ratio_width;
        // Read only when preserve_aspect_ratio is set.
        uint32_t aspect_ratio_height;
    };

    struct clap_plugin_gui
    {
        bool (*is_api_supported) (const clap_plugin* plugin, const char* api, bool is_floating);
        bool (*get_preferred_api) (const clap_plugin* plugin, const char** api, bool* is_floating);
        // Create comes before size, parent and show calls, and destroy after all of them.
        bool (*create) (const clap_plugin* plugin, const char* api, bool is_floating);
        void (*destroy) (const clap_plugin* plugin);
        bool (*set_scale) (const clap_plugin* plugin, double scale);
        bool (*get_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
        bool (*can_resize) (const clap_plugin* plugin);
        bool (*get_resize_hints) (const clap_plugin* plugin, clap_gui_resize_hints* hints);
        bool (*adjust_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
        bool (*set_size) (const clap_plugin* plugin, uint32_t width, uint32_t height);
        bool (*set_parent) (const clap_plugin* plugin, const clap_window* window);
        bool (*set_transient) (const clap_plugin* plugin, const clap_window* window);
        void (*suggest_title) (const clap_plugin* plugin, const char* title);
        bool (*show) (const clap_plugin* plugin);
        bool (*hide) (const clap_plugin* plugin);
    };

    struct clap_host_gui
    {
        void (*resize_hints_changed) (const clap_host* host);
        bool (*request_resize) (const clap_host* host, uint32_t width, uint32_t height);
        bool (*request_show) (const clap_host* host);
        bool (*request_hide) (const clap_host* host);
        void (*closed) (const clap_host* host, bool was_destroyed);
    };

    //==============================================================================================
    // Extensions "clap.timer-support", "clap.posix-fd-support", "clap.thread-check", "clap.log"

    inline constexpr const char* extTimerSupport = "clap.timer-support";
    inline constexpr const char* extPosixFdSupport = "clap.posix-fd-support";
    inline constexpr const char* extThreadCheck = "clap.thread-check";
    inline constexpr const char* extLog = "clap.log";

    struct clap_plugin_timer_support
    {
        // timer_id is the one register_timer wrote.
        void (*on_timer) (const clap_plugin* plugin, clap_id timer_id);
    };

    struct clap_host_timer_support
    {
        bool (*register_timer) (const clap_host* host, uint32_t period_ms, clap_id* timer_id);
        bool (*unregister_timer) (const clap_host* host, clap_id timer_id);
    };

    enum : uint32_t
    {
        posixFdRead = 1u << 0,
        posixFdWrite = 1u << 1,
        posixFdError = 1u << 2,
    };

    struct clap_plugin_posix_fd_support
    {
        // flags combines the posixFd bits that fired on fd.
        void (*on_fd) (const clap_plugin* plugin, int fd, uint32_t flags);
    };

    struct clap_host_posix_fd_support
    {
        bool (*register_fd) (const clap_host* host, int fd, uint32_t flags);
        bool (*modify_fd) (const clap_host* host, int fd, uint32_t flags);
        bool (*unregister_fd) (const clap_host* host, int fd);
    };

    struct clap_host_thread_check
    {
        bool (*is_main_thread) (const clap_host* host);
        bool (*is_audio_thread) (const clap_host* host);
    };

    using clap_log_severity = int32_t;

    enum : clap_log_severity
    {
        logDebug = 0,
        logInfo = 1,
        logWarning = 2,
        logError = 3,
        logFatal = 4,
    };

    struct clap_host_log
    {
        void (*log) (const clap_host* host, clap_log_severity severity, const char* msg);
    };
} // extern "C"

//==================================================================================================
// Layout of the 64-bit ABI that hosts compile against.
#if UINTPTR_MAX == 0xffffffffffffffffu
static_assert (sizeof (clap_version_t) == 12);
static_assert (sizeof (clap_event_header) == 16);
// Header 16, note_id at 16, port_index 20, channel 22, key 24, then padding to 32 for the double;
// 32 plus 8 is 40.
static_assert (sizeof (clap_event_note) == 40 && offsetof (clap_event_note, velocity) == 32);
// param_id at 16, 4 padding bytes, cookie 24, note_id 32, port 36, channel 38, key 40, padding to
// 48, value 48; 56 in all.
static_assert (sizeof (clap_event_param_value) == 56);
static_assert (offsetof (clap_event_param_value, param_id) == 16 && offsetof (clap_event_param_value, cookie) == 24);
static_assert (offsetof (clap_event_param_value, note_id) == 32 && offsetof (clap_event_param_value, key) == 40);
static_assert (offsetof (clap_event_param_value, value) == 48);
static_assert (sizeof (clap_event_param_mod) == 56 && offsetof (clap_event_param_mod, amount) == 48);
// Header 16 plus a 4-byte id, with no padding since nothing is wider than 4 bytes.
static_assert (sizeof (clap_event_param_gesture) == 20);
static_assert (sizeof (clap_event_midi) == 24 && offsetof (clap_event_midi, data) == 18);
// Three and two 8-byte members.
static_assert (sizeof (clap_input_events) == 24 && sizeof (clap_output_events) == 16);
// Two pointers, two 4-byte counts to 24, then the 8-byte mask.
static_assert (sizeof (clap_audio_buffer) == 32 && offsetof (clap_audio_buffer, constant_mask) == 24);
// steady_time 0, frames_count 8, padding to 16, three pointers to 40, two counts to 48, two event
// pointers to 64.
static_assert (sizeof (clap_process) == 64);
static_assert (offsetof (clap_process, transport) == 16 && offsetof (clap_process, audio_inputs_count) == 40);
static_assert (offsetof (clap_process, in_events) == 48 && offsetof (clap_process, out_events) == 56);
// Version 12 padded to 16, then nine pointers of 8 bytes: get_extension at 56, request_callback at
// 80, size 88.
static_assert (sizeof (clap_host) == 88 && offsetof (clap_host, host_data) == 16);
static_assert (offsetof (clap_host, get_extension) == 56 && offsetof (clap_host, request_callback) == 80);
// Same 16-byte start, then nine pointers, the last at 80.
static_assert (sizeof (clap_plugin_descriptor) == 88 && offsetof (clap_plugin_descriptor, id) == 16);
static_assert (offsetof (clap_plugin_descriptor, features) == 80);
// Twelve pointer members in order: process is the tenth, at 72, and on_main_thread the twelfth, at
// 88.
static_assert (sizeof (clap_plugin) == 96 && offsetof (clap_plugin, process) == 72);
static_assert (offsetof (clap_plugin, on_main_thread) == 88);
static_assert (sizeof (clap_plugin_factory) == 24);
// Version padded to 16, then three function pointers.
static_assert (sizeof (clap_plugin_entry) == 40 && offsetof (clap_plugin_entry, init) == 16);
// id 4, name to 260, flags 260, channel_count 264, padding to 272, port_type 272, in_place_pair
// 280, padded to 288.
static_assert (sizeof (clap_audio_port_info) == 288);
static_assert (offsetof (clap_audio_port_info, flags) == 260 && offsetof (clap_audio_port_info, port_type) == 272);
static_assert (offsetof (clap_audio_port_info, in_place_pair) == 280);
// Three 4-byte fields then 256 chars; 4-byte alignment leaves 268 unpadded.
static_assert (sizeof (clap_note_port_info) == 268 && offsetof (clap_note_port_info, name) == 12);
// id 0, flags 4, cookie 8, name 16 to 272, module 272 to 1296, then three doubles ending at 1320.
static_assert (sizeof (clap_param_info) == 1320);
static_assert (offsetof (clap_param_info, cookie) == 8 && offsetof (clap_param_info, name) == 16);
static_assert (offsetof (clap_param_info, module) == 272 && offsetof (clap_param_info, min_value) == 1296);
static_assert (offsetof (clap_param_info, default_value) == 1312);
static_assert (sizeof (clap_plugin_params) == 48 && sizeof (clap_host_params) == 24);
// An 8-byte api pointer, then the 8-byte union.
static_assert (sizeof (clap_window) == 16 && offsetof (clap_window, x11) == 8);
// Three bools, one padding byte, then two 4-byte counts: 4, 8, 12.
static_assert (sizeof (clap_gui_resize_hints) == 12 && offsetof (clap_gui_resize_hints, aspect_ratio_width) == 4);
// Only function pointers, so the size is their count times the pointer size.
static_assert (sizeof (clap_plugin_gui) == 15 * sizeof (void*) && sizeof (clap_host_gui) == 5 * sizeof (void*));
#endif
} // namespace clapabi
