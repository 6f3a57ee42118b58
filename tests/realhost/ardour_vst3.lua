-- Runs inside Ardour's headless Lua session tool (ardour7-lua) on the "None (Dummy)" backend.
-- It loads the VST3 bundle that the wrapper script made visible, checks what Ardour sees of it
-- (name, vendor, ports, parameters, factory programs), drives audio through it, then saves,
-- closes and reopens the session and checks that the plug-in and its values come back.
--
-- Environment: QRV7_SESSION_DIR (a fresh folder for the session), QRV7_SOURCE_DIR (the source
-- tree: the parameter order and the program table are read from the processor's headers).
-- Prints "QRV7-REALHOST: PASS" at the end; any failed check raises a Lua error (exit code 1).

local pluginName = "Trevik Varnell QRV-7"
local vendorName = "Trevik Varnell"
local sessionName = "qrv7_realhost"
local sampleRate = 48000

local failures = 0

local function log (...)
    print ("QRV7-REALHOST:", ...)
end

local function check (condition, message)
    if not condition then
        failures = failures + 1
        print ("QRV7-REALHOST: FAILED: " .. message)
    end
    return condition
end

local function require_ok (condition, message)
    if not condition then
        error ("QRV7-REALHOST: FAILED: " .. message, 2)
    end
end

local function readFile (path)
    local f = io.open (path, "r")
    require_ok (f ~= nil, "cannot read " .. path)
    local text = f:read ("a")
    f:close ()
    return text
end

---------------------------------------------------------------------------------------------------
-- What the processor declares: the host order of the parameter ids and the factory program table.

local sourceDir = os.getenv ("QRV7_SOURCE_DIR")
local sessionDir = os.getenv ("QRV7_SESSION_DIR")
require_ok (sourceDir and sessionDir, "QRV7_SOURCE_DIR and QRV7_SESSION_DIR must be set")

local function readHostOrder ()
    local text = readFile (sourceDir .. "/processor/ParameterLayout.h")
    -- The parameter table's rows, in host order, each starting with its ParameterIds constant.
    local list = text:match ("parameterTable%s*{{(.-)}};")
    require_ok (list, "no parameterTable in ParameterLayout.h")
    local ids = {}
    for id in list:gmatch ("{%s*ParameterIds::([%a_][%w_]*)") do
        ids[#ids + 1] = id
    end
    require_ok (#ids > 0, "no rows in parameterTable")
    return ids
end

-- Field names of struct FactoryPreset in declaration order, then every table row
-- ({ "name", value, ... }) from the header or its source file.
local function readFactoryPrograms ()
    local header = readFile (sourceDir .. "/processor/FactoryPresets.h")
    local body = header:match ("struct%s+FactoryPreset%s*{(.-)};")
    require_ok (body, "no struct FactoryPreset in FactoryPresets.h")
    local fields = {}
    for line in body:gmatch ("[^\n]+") do
        local name = line:gsub ("//.*", ""):match ("([%w_]+)%s*;%s*$")
        if name then
            fields[#fields + 1] = name
        end
    end

    local programs = {}
    local sources = {header}
    local cpp = io.open (sourceDir .. "/processor/FactoryPresets.cpp", "r")
    if cpp then
        sources[#sources + 1] = cpp:read ("a")
        cpp:close ()
    end
    for _, text in ipairs (sources) do
        for line in text:gmatch ("[^\n]+") do
            local name, rest = line:match ('^%s*{%s*"(.-)"%s*,(.*)}%s*,?%s*$')
            if name then
                local program = {name = name}
                local i = 2 -- fields[1] is the name
                for token in rest:gmatch ("[^,]+") do
                    token = token:gsub ("%s", "")
                    local value
                    if token == "true" then
                        value = 1
                    elseif token == "false" then
                        value = 0
                    else
                        value = tonumber ((token:gsub ("f$", "")))
                    end
                    require_ok (value ~= nil, "cannot read value '" .. token .. "' of program " .. name)
                    program[fields[i]] = value
                    i = i + 1
                end
                require_ok (i - 1 == #fields, "program " .. name .. " has " .. (i - 1) .. " fields, expected " .. #fields)
                programs[#programs + 1] = program
            end
        end
    end
    require_ok (#programs > 0, "no factory program rows found")
    return programs
end

local hostOrder = readHostOrder ()
local programs = readFactoryPrograms ()
local indexOf = {}
for i, id in ipairs (hostOrder) do
    indexOf[id] = i - 1 -- Ardour counts parameters from zero
end

-- Parameters whose plain range is 0..1, so Ardour's normalised value equals the program's value.
local plainEqualsNormalised = {"resL", "resR", "mix", "link", "stereoinv", "vcain", "gatemode"}

---------------------------------------------------------------------------------------------------
-- Helpers on the session

local function findPluginInfo ()
    local found = {}
    for p in ARDOUR.LuaAPI.list_plugins ():iter () do
        if p.type == ARDOUR.PluginType.VST3 and p.name == pluginName then
            found[#found + 1] = p
        end
    end
    return found
end

local function param (proc, i)
    local value = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
    return value
end

local function meterDb (track, channel)
    return track:peak_meter ():meter_level (channel, ARDOUR.MeterType.MeterPeak)
end

-- Peak level in dBFS on both output channels over the next `ms` milliseconds of processing.
local function measure (track, ms)
    ARDOUR.LuaAPI.usleep (300000) -- let parameter smoothing and the filter settle
    track:peak_meter ():reset_max ()
    ARDOUR.LuaAPI.usleep (ms * 1000)
    return meterDb (track, 0), meterDb (track, 1)
end

local function isFinite (x)
    return x == x and x ~= math.huge
end

local function findOurInsert (track)
    local proc = track:nth_plugin (0)
    if proc:isnil () then
        return nil
    end
    local insert = proc:to_insert ()
    if insert:isnil () or insert:plugin (0):isnil () then
        return nil
    end
    return proc, insert, insert:plugin (0)
end

---------------------------------------------------------------------------------------------------
-- 1. Engine, session and discovery

require_ok (not AudioEngine:set_backend ("None (Dummy)", "", ""):isnil (), "the dummy backend is not available")
-- The dummy backend's capture ports carry Gaussian white noise: its sine has a random frequency, and
-- uniform noise raises its peaks by some 5 dB once any filter (the oversampler's, here) makes it Gaussian.
AudioEngine:set_device_name ("Gaussian White Noise")
require_ok (create_session (sessionDir, sessionName, sampleRate), "cannot create a session in " .. sessionDir)
require_ok (AudioEngine:running (), "the audio engine is not running")

local infos = findPluginInfo ()
require_ok (#infos == 1, "Ardour lists " .. #infos .. " VST3 plug-ins named '" .. pluginName .. "', expected one")
local info = infos[1]
log ("found", info.name, "by", info.creator, "category", info.category, "id", info.unique_id)
check (info.creator == vendorName, "vendor is '" .. info.creator .. "'")
check (info.category == "Fx", "category is '" .. info.category .. "'")

local track = Session:new_audio_track (2, 2, nil, 1, "QRV7", -1, ARDOUR.TrackMode.Normal, true):front ()
require_ok (track and not track:isnil (), "cannot add a stereo audio track")
-- Listen to the input also while the transport stands still.
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local proc = ARDOUR.LuaAPI.new_plugin (Session, pluginName, ARDOUR.PluginType.VST3, "")
require_ok (not proc:isnil (), "Ardour cannot instantiate the plug-in")
require_ok (track:add_processor_by_index (proc, 0, nil, true) == 0, "Ardour cannot insert the plug-in on the track")
local insert = proc:to_insert ()
local plugin = insert:plugin (0)
log ("instance", plugin:name (), "by", plugin:maker (), "latency", insert:signal_latency (), "samples")
check (plugin:name () == pluginName, "instance name is '" .. plugin:name () .. "'")
check (plugin:maker () == vendorName, "instance maker is '" .. plugin:maker () .. "'")
check (insert:input_streams ():n_audio () == 2 and insert:output_streams ():n_audio () == 2,
       "plug-in runs with " .. insert:input_streams ():n_audio () .. " in, " .. insert:output_streams ():n_audio ()
           .. " out")
check (not insert:has_sidechain (), "Ardour added a side-chain input")

---------------------------------------------------------------------------------------------------
-- 2. Parameters: every processor parameter in host order, then the wrapper's bypass

local inputs = {}
for i = 0, plugin:parameter_count () - 1 do
    if plugin:parameter_is_input (i) and plugin:parameter_is_control (i) then
        inputs[#inputs + 1] = plugin:parameter_label (i)
    end
end
log ("parameters (" .. #inputs .. "): " .. table.concat (inputs, ", "))
check (#inputs == #hostOrder + 1, #inputs .. " automatable parameters, expected " .. (#hostOrder + 1))
check (inputs[#inputs] == "Bypass", "last parameter is '" .. tostring (inputs[#inputs]) .. "', expected Bypass")
local seen = {}
for i, label in ipairs (inputs) do
    check (label ~= "" and not seen[label], "parameter " .. (i - 1) .. " has an empty or repeated name '" .. label .. "'")
    seen[label] = true
end
for i = 0, #hostOrder - 1 do
    local _, d = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
    local value = param (proc, i)
    check (isFinite (value) and value >= d[2].lower and value <= d[2].upper,
           "parameter " .. inputs[i + 1] .. " starts outside its range: " .. tostring (value))
end

---------------------------------------------------------------------------------------------------
-- 3. Factory programs as Ardour's presets

local function programApplied (program)
    for _, id in ipairs (plainEqualsNormalised) do
        if math.abs (param (proc, indexOf[id]) - program[id]) >= 1.0e-6 then
            return false
        end
    end
    return true
end
local slowestProgramMs = 0

local uid = plugin:unique_id ()
local labels = {}
for i = 0, #programs + 4 do
    local record = plugin:preset_by_uri (string.format ("VST3-P:%s:%04d", uid, i))
    if record and record.valid then
        labels[#labels + 1] = record.label
    end
end
log ("presets: " .. #labels)
check (#labels == #programs, "Ardour lists " .. #labels .. " presets, expected " .. #programs)

for index, program in ipairs (programs) do
    check (labels[index] == program.name,
           "preset " .. index .. " is '" .. tostring (labels[index]) .. "', expected '" .. program.name .. "'")
    local record = plugin:preset_by_label (program.name)
    if check (record and record.valid, "no preset labelled '" .. program.name .. "'") then
        check (plugin:load_preset (record), "cannot load preset '" .. program.name .. "'")
        check (plugin:last_preset ().label == program.name, "current preset after loading '" .. program.name
                                                               .. "' is '" .. plugin:last_preset ().label .. "'")
        -- The plug-in's controller reports the program's values back to the host asynchronously.
        local waitedMs = 0
        while not programApplied (program) and waitedMs < 2000 do
            ARDOUR.LuaAPI.usleep (5000)
            waitedMs = waitedMs + 5
        end
        slowestProgramMs = math.max (slowestProgramMs, waitedMs)
        for _, id in ipairs (plainEqualsNormalised) do
            local got = param (proc, indexOf[id])
            check (math.abs (got - program[id]) < 1.0e-6,
                   "preset '" .. program.name .. "' sets " .. id .. " to " .. got .. ", expected " .. program[id])
        end
    end
end

log ("slowest program change seen by the host: " .. slowestProgramMs .. " ms")
log ("xruns so far: " .. Session:get_xrun_count ())

---------------------------------------------------------------------------------------------------
-- 4. Audio through the plug-in (first program, so the settings are known)

plugin:load_preset (plugin:preset_by_label (programs[1].name))
local samplesBefore = AudioEngine:processed_samples ()

proc:deactivate ()
local inL, inR = measure (track, 1000)
proc:activate ()
log (string.format ("noise input (plug-in deactivated): %.1f / %.1f dBFS peak", inL, inR))
require_ok (isFinite (inL) and isFinite (inR) and inL > -30 and inR > -30, "no input signal from the dummy backend")

local wetL, wetR = measure (track, 500)
log (string.format ("noise through the first program: %.1f / %.1f dBFS", wetL, wetR))
check (isFinite (wetL) and isFinite (wetR) and wetL > inL - 30 and wetR > inR - 30 and wetL < inL + 3
           and wetR < inR + 3,
       "output level with the first program is out of bounds")

ARDOUR.LuaAPI.set_processor_param (proc, indexOf["cutL"], 0.0)
ARDOUR.LuaAPI.set_processor_param (proc, indexOf["cutR"], 0.0)
ARDOUR.LuaAPI.set_processor_param (proc, indexOf["resL"], 0.0)
ARDOUR.LuaAPI.set_processor_param (proc, indexOf["resR"], 0.0)
local lowL, lowR = measure (track, 500)
log (string.format ("noise with the lowest cutoff: %.1f / %.1f dBFS", lowL, lowR))
check (lowL < wetL - 12 and lowR < wetR - 12, "the lowest cutoff does not remove the noise")

ARDOUR.LuaAPI.set_processor_param (proc, indexOf["mix"], 0.0)
local dryL, dryR = measure (track, 1000)
log (string.format ("dry only: %.1f / %.1f dBFS", dryL, dryR))
check (math.abs (dryL - inL) < 3 and math.abs (dryR - inR) < 3, "fully dry output is not the input")

ARDOUR.LuaAPI.set_processor_param (proc, indexOf["mix"], 1.0)
ARDOUR.LuaAPI.set_processor_param (proc, indexOf["test"], 0.5)
local riffL, riffR = measure (track, 1500)
log (string.format ("test riff at the lowest cutoff: %.1f / %.1f dBFS", riffL, riffR))
check (isFinite (riffL) and isFinite (riffR), "the test riff gives a non-finite level")
ARDOUR.LuaAPI.set_processor_param (proc, indexOf["test"], 0.0)

check (AudioEngine:processed_samples () - samplesBefore > sampleRate, "the engine processed less than a second")
-- The dummy backend runs in real time on a shared machine: xruns are reported, not judged.
log ("xruns: " .. Session:get_xrun_count ())

---------------------------------------------------------------------------------------------------
-- 5. Save, close, reopen: the plug-in and every value come back

-- Values off every default and off the first program: switches flipped, choices moved one step
-- along their grid, continuous values spread over the range.
local stored = {}
for i = 0, #hostOrder - 1 do
    local _, d = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
    local current = param (proc, i)
    local value
    if d[2].toggled then
        value = current > 0.5 and 0.0 or 1.0
    elseif d[2].rangesteps > 1 then
        local steps = d[2].rangesteps - 1
        value = ((math.floor (current * steps + 0.5) + 1) % (steps + 1)) / steps
    else
        value = 0.1 + 0.8 * ((i * 37) % 100) / 100
    end
    ARDOUR.LuaAPI.set_processor_param (proc, i, value)
    stored[i] = value
end
stored[indexOf["test"]] = 0.0
ARDOUR.LuaAPI.set_processor_param (proc, indexOf["test"], 0.0)
ARDOUR.LuaAPI.usleep (200000)

require_ok (Session:save_state ("", false, false, false) == 0, "cannot save the session")
close_session ()
require_ok (load_session (sessionDir, sessionName), "cannot reopen the session")

local reloadedTrack = Session:route_by_name ("QRV7")
require_ok (reloadedTrack and not reloadedTrack:isnil (), "track missing after reopening")
local proc2, insert2, plugin2 = findOurInsert (reloadedTrack)
require_ok (proc2 ~= nil, "plug-in missing after reopening (Ardour kept it as an unknown processor?)")
check (plugin2:name () == pluginName, "reopened plug-in is '" .. plugin2:name () .. "'")
for i = 0, #hostOrder - 1 do
    local got = param (proc2, i)
    check (math.abs (got - stored[i]) < 1.0e-5,
           "parameter " .. inputs[i + 1] .. " reopened as " .. got .. ", saved " .. stored[i])
end
log ("reopened session: " .. #hostOrder .. " parameters compared")

reloadedTrack:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput,
                                                PBD.GroupControlDisposition.NoGroup)
local afterL, afterR = measure (reloadedTrack, 500)
log (string.format ("reopened session output: %.1f / %.1f dBFS", afterL, afterR))
check (isFinite (afterL) and isFinite (afterR) and afterL < 12 and afterR < 12,
       "reopened plug-in gives a non-finite or runaway level")

close_session ()

require_ok (failures == 0, failures .. " check(s) failed")
print ("QRV7-REALHOST: PASS")
