-- The LV2 plugin in a headless Ardour 7 session (ardour7-lua, Dummy
-- backend): a MIDI track gets the plugin, a preset is loaded, a note is
-- played into the track and the plugin's own meter shows it sounding at a
-- sane level, then falling silent after the note-off; the session saved
-- holds the plugin and the preset's values by port symbol.
--
-- Run by tests/ardour/CMakeLists.txt with KESTRAFON_ARDOUR_SESSION (a fresh
-- directory) and LV2_PATH (the build tree's bundle) in the environment.
-- Prints PASS, or FAIL with the reason and exits 1; exits 77 (skipped) when
-- Ardour's engine cannot start here.

local uri = "urn:tovrel:kestrafon-ii"
local failed = false
local function check(ok, what)
  print((ok and "ok: " or "FAIL: ") .. what)
  if not ok then failed = true end
  return ok
end

local dir = os.getenv("KESTRAFON_ARDOUR_SESSION")
if not dir then print("FAIL: KESTRAFON_ARDOUR_SESSION is not set"); os.exit(1) end

AudioEngine:set_backend("None (Dummy)", "", "")
if AudioEngine:start(false) ~= 0 or not AudioEngine:running() then
  print("SKIP: Ardour's Dummy audio backend does not start here")
  os.exit(77)
end
local s = create_session(dir, "kestrafon", 48000)
if not check(s ~= nil, "session created in " .. dir) then os.exit(1) end

local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Kestrafon",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front()
local proc = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
if not check(not proc:isnil(), "Ardour instantiates " .. uri) then os.exit(1) end
check(track:add_processor_by_index(proc, 0, nil, true) == 0, "plugin added to the MIDI track")
local plugin = proc:to_insert():plugin(0)
check(plugin:name() == "Tovrel Kestrafon II", "named " .. plugin:name())
-- Ardour numbers the plugin's ports: 0 out, 1 MIDI in, then the parameters.
check(plugin:parameter_label(15) == "Cutoff", "port 15 is labelled " .. plugin:parameter_label(15))

local preset = plugin:preset_by_label("Breathing pad")
check(preset ~= nil, "preset 'Breathing pad' listed")
check(preset ~= nil and plugin:load_preset(preset), "preset loaded")
-- Parameter 13 (port 15) is the cutoff; the preset sets it to 105.
local cutoff = ARDOUR.LuaAPI.get_processor_param(proc, 13, true)  -- (the second value is a table)
check(cutoff == 105, "cutoff after the preset: " .. tostring(cutoff))

local function send(bytes)
  local parser = ARDOUR.RawMidiParser()
  for _, b in ipairs(bytes) do
    if parser:process_byte(b) then
      track:to_track():to_midi_track():write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(),
        parser:midi_buffer())
    end
  end
end
local function peak()
  local value = ARDOUR.LuaAPI.get_processor_param(proc, 0, true)  -- also returns a table
  return value
end
-- Waits (up to `seconds`) until the meter satisfies `ready`; the engine runs
-- in its own thread, as fast as the machine allows.
local function wait_for(ready, seconds)
  for _ = 1, seconds * 20 do
    if ready(peak()) then return peak() end
    ARDOUR.LuaAPI.usleep(50000)
  end
  return peak()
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

s:save_state("", false, false, false, false, false)
local file = io.open(dir .. "/kestrafon.ardour", "r")
local text = file and file:read("a") or ""
if file then file:close() end
check(text:find(uri, 1, true) ~= nil, "the saved session holds the plugin")
check(text:find('symbol="cutoff" value="105"', 1, true) ~= nil, "and the preset's cutoff by port symbol")

if failed then os.exit(1) end
print("PASS")
