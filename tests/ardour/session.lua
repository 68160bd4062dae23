-- The plugin in a headless Ardour 7 session (ardour7-lua, Dummy backend),
-- as LV2 or as VST3 (KESTRAFON_ARDOUR_FORMAT): a MIDI track gets the plugin,
-- its settings are changed (LV2: a preset is loaded; VST3: the cutoff is set
-- through Ardour's control), a note is played into the track and the
-- plugin's own meter shows it sounding at a sane level, then falling silent
-- after the note-off; the session saved holds the plugin and the changed
-- cutoff.
--
-- Ardour 7.3 cannot load a VST3 preset of a plugin that reports its new
-- values while loading one (its preset loader holds the plugin's lock while
-- the plugin's restartComponent call waits for the same lock, and never
-- returns), so the VST3 session sets the cutoff instead; docs/plugin.md
-- shows the backtrace.
--
-- Run by tests/ardour/CMakeLists.txt with KESTRAFON_ARDOUR_SESSION (a fresh
-- directory) and the plugin's path (LV2_PATH, or a home whose ~/.vst3 holds
-- the scanned bundle) in the environment. Prints PASS, or FAIL with the
-- reason and exits 1; exits 77 (skipped) when Ardour's engine cannot start
-- here.

-- Line by line, so that a session that stops shows how far it got.
io.stdout:setvbuf("line")

local vst3 = os.getenv("KESTRAFON_ARDOUR_FORMAT") == "VST3"
local uri = "urn:tovrel:kestrafon-ii"
local name = "Tovrel Kestrafon II"
-- Ardour's index of parameter p: LV2 counts control ports from the first
-- parameter; VST3 passes over the hidden MIDI controller parameters (which
-- hosts do not automate) and the program list, so it counts from the first
-- too.
local first = 0
local kCutoff, kPeak = first + 13, first + 0
local common = dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "common.lua")
local check = common.check

local dir = common.start()
local s = create_session(dir, "kestrafon", 48000)
if not check(s ~= nil, "session created in " .. dir) then os.exit(1) end

local track = common.new_midi_track(s)
local proc = vst3 and ARDOUR.LuaAPI.new_plugin(s, name, ARDOUR.PluginType.VST3, "")
  or ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
if not check(not proc:isnil(), "Ardour instantiates " .. (vst3 and "the VST3 " or "") .. uri) then os.exit(1) end
check(track:add_processor_by_index(proc, 0, nil, true) == 0, "plugin added to the MIDI track")
local plugin = proc:to_insert():plugin(0)
check(plugin:name() == name, "named " .. plugin:name())
-- (LV2 labels by port: the two audio outputs and the events come first.)
local cutoffLabel = vst3 and kCutoff or 3 + 13
check(plugin:parameter_label(cutoffLabel) == "Cutoff",
  "parameter 13 is labelled " .. plugin:parameter_label(cutoffLabel))

local player = common.player(track, proc, kPeak)
local get, send, peak, wait_for = player.get, player.send, player.peak, player.wait_for
if vst3 then
  -- A change through Ardour's control reaches the plugin in its next block.
  check(ARDOUR.LuaAPI.set_processor_param(proc, kCutoff, 105), "cutoff set to 105")
else
  local preset = plugin:preset_by_label("Breathing pad")
  check(preset ~= nil, "preset 'Breathing pad' listed")
  check(preset ~= nil and plugin:load_preset(preset), "preset loaded")
end
-- Either way the cutoff is 105 ("Breathing pad" sets it so).
check(get(kCutoff) == 105, "cutoff: " .. tostring(get(kCutoff)))

-- With KESTRAFON_ARDOUR_METER ("3/16") the session's meter is that and the
-- transport rolls while the note plays: the plugin is given bars shorter
-- than a quarter.
local meter = os.getenv("KESTRAFON_ARDOUR_METER")
if meter then
  local num, den = meter:match("(%d+)/(%d+)")
  local tm = Temporal.TempoMap.write_copy()
  tm:set_meter(Temporal.Meter(tonumber(num), tonumber(den)), Temporal.timepos_t(0))
  Temporal.TempoMap.update(tm)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 100 do
    if s:transport_rolling() then break end
    ARDOUR.LuaAPI.usleep(50000)
  end
  check(s:transport_rolling(), "rolling in " .. meter)
end

-- Before the first cycle the meter's port holds 0; the plugin writes -120
-- for silence.
local before = wait_for(function(p) return p ~= 0 end, 5)
check(before <= -100, "silent before the note: " .. before .. " dBFS")
send({0x90, 69, 100})
local sounding = wait_for(function(p) return p > -40 end, 5)
ARDOUR.LuaAPI.usleep(500000)
sounding = math.max(sounding, peak())
check(sounding > -40 and sounding <= -1, "the note sounds at " .. sounding .. " dBFS (default Volume)")
send({0x80, 69, 0})
local after = wait_for(function(p) return p <= -100 end, 10)
check(after <= -100, "silent after the release: " .. after .. " dBFS")

if meter then
  local bbt = Temporal.TempoMap.read():bbt_at(Temporal.timepos_t(s:transport_sample()))
  check(bbt.bars > 1, "played through bar " .. bbt.bars .. " of " .. meter)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
end

s:save_state("", false, false, false, false, false)
local file = io.open(dir .. "/kestrafon.ardour", "r")
local text = file and file:read("a") or ""
if file then file:close() end
if vst3 then
  check(text:find('type="vst3" unique-id="546F76724B737432636C617376737433"', 1, true) ~= nil,
    "the saved session holds the VST3 plugin")
  check(text:find('name="Cutoff" id="%d+" flags="[^"]*" value="105"') ~= nil, "and its cutoff")
else
  check(text:find(uri, 1, true) ~= nil, "the saved session holds the plugin")
  check(text:find('symbol="cutoff" value="105"', 1, true) ~= nil, "and the preset's cutoff by port symbol")
end

if common.failed then os.exit(1) end
print("PASS")
