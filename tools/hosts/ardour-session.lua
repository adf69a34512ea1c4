-- Run by ardour7-lua (tools/hosts/ardour_check.py): makes a session on the dummy backend, puts
-- the plug-in on a stereo audio track, records a few seconds of the backend's sine inputs
-- through it and saves two snapshots of the same session: <name> with the plug-in active and
-- "bypassed" with it bypassed as a user would (its bypass switch).
-- Arguments: session folder, session name, seconds to record, plug-in name.
local dir, name, seconds, plugin_name = arg[1], arg[2], tonumber(arg[3]), arg[4]
assert(dir and name and seconds and plugin_name, "usage: ardour-session.lua DIR NAME SECONDS PLUGIN")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy audio backend")
-- The dummy backend's inputs play a sine on each channel.
backend:set_device_name("Sine Wave")
assert(create_session(dir, name, 48000), "could not create the session")

local track = Session:new_audio_track(2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true, false):front()
assert(track, "could not add an audio track")
local plugin = ARDOUR.LuaAPI.new_plugin(Session, plugin_name, ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "the host does not know the plug-in " .. plugin_name .. " (not scanned?)")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "could not insert the plug-in")
print("plug-in inserted: " .. plugin:name())

track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
-- The transport starts in the process thread, late on a busy machine: time the take from then.
for _ = 1, 400 do
    if Session:actively_recording() then break end
    ARDOUR.LuaAPI.usleep(25000)
end
assert(Session:actively_recording(), "the session did not start recording")
ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 200 do
    if not Session:transport_rolling() then break end
    ARDOUR.LuaAPI.usleep(50000)
end
assert(not Session:transport_rolling(), "the transport did not stop")
-- Disarming takes effect in the process thread: save only once it has, or the first snapshot
-- keeps an armed track, whose export starts with the input-to-disk monitoring fade.
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
-- The take becomes a region once the butler has written it out after the stop, which on a busy
-- machine comes later still.
local function settled()
    return track:rec_enable_control():get_value() == 0 and not Session:actively_recording()
        and track:playlist():region_list():size() > 0
end
for _ = 1, 400 do
    if settled() then break end
    ARDOUR.LuaAPI.usleep(50000)
end
assert(track:rec_enable_control():get_value() == 0, "the track stayed armed")
-- A starved take may come in more than one region; each is material that went through the plug-in.
local regions = track:playlist():region_list()
assert(regions:size() > 0, "no recorded region")
for region in regions:iter() do
    print(string.format("region %s: %d samples at %d", region:name(), region:length():samples(),
                        region:position():samples()))
end
print(string.format("recorded %d samples", Session:current_end_sample() - Session:current_start_sample()))

assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
plugin:to_insert():enable(false)
assert(not plugin:to_insert():enabled(), "the plug-in did not take the bypass")
assert(Session:save_state("bypassed", false, false, false, false, false) == 0, "could not save the bypassed snapshot")
print("session ready")
close_session()
