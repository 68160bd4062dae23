-- The LV2 plugin's own state in a headless Ardour 7 session (ardour7-lua,
-- Dummy backend): a user preset (tests/ardour/lv2/kestrafon-state.lv2) sets the
-- cutoff learning and a just scale on the white keys; controller 74 then
-- binds to the cutoff. The plugin's meter shows both: a black key is
-- silent, a white key sounds, controller 74 at 0 closes the filter on it
-- and at 127 opens it again. The session is saved (Ardour keeps the
-- plugin's state keys in the session's folder); then, in a second process
-- (KESTRAFON_ARDOUR_PHASE "load"), loaded again, and it plays the same.
--
-- Run by tests/ardour/CMakeLists.txt through run_session.cmake, with the
-- plugin's and the preset's bundles on LV2_PATH. Prints PASS, or FAIL with
-- the reason and exits 1; exits 77 (skipped) when Ardour's engine cannot
-- start here.

io.stdout:setvbuf("line")

local common = dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "common.lua")
local check = common.check
local uri = "urn:tovrel:kestrafon-ii"
local kPeak = 0
local dir = common.start()

-- What the state gives, heard through the meter.
local function plays_the_state(p, where)
  p.wait_for(function(x) return x ~= 0 end, 5)
  p.send({0x90, 61, 100})
  ARDOUR.LuaAPI.usleep(500000)
  local black = p.peak()
  check(black <= -100, where .. ": the black key (unmapped) is silent: " .. black .. " dBFS")
  p.send({0x80, 61, 0})
  p.send({0x90, 60, 100})
  local open = p.wait_for(function(x) return x > -40 end, 5)
  ARDOUR.LuaAPI.usleep(300000)
  open = math.max(open, p.peak())
  check(open > -40, where .. ": a white key sounds at " .. open .. " dBFS")
  p.send({0xB0, 74, 0})
  local closed = p.wait_for(function(x) return x < open - 20 end, 5)
  check(closed < open - 20, where .. ": controller 74 at 0 closes the cutoff: " .. closed .. " dBFS")
  p.send({0xB0, 74, 127})
  local reopened = p.wait_for(function(x) return x > open - 3 end, 5)
  check(reopened > open - 3, where .. ": controller 74 at 127 opens it: " .. reopened .. " dBFS")
  p.send({0x80, 60, 0})
  p.wait_for(function(x) return x <= -100 end, 10)
end

if os.getenv("KESTRAFON_ARDOUR_PHASE") ~= "load" then
  local s = create_session(dir, "kestrafon", 48000)
  if not check(s ~= nil, "session created in " .. dir) then os.exit(1) end

  local track = common.new_midi_track(s)
  local proc = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  if not check(not proc:isnil(), "Ardour instantiates " .. uri) then os.exit(1) end
  check(track:add_processor_by_index(proc, 0, nil, true) == 0, "plugin added to the MIDI track")
  local plugin = proc:to_insert():plugin(0)
  local preset = plugin:preset_by_label("Learn the cutoff, just white keys")
  check(preset ~= nil, "the user preset with state keys is listed")
  check(preset ~= nil and plugin:load_preset(preset), "preset loaded")

  local p = common.player(track, proc, kPeak)
  -- The preset left the cutoff learning: controller 74 binds to it.
  p.wait_for(function(x) return x ~= 0 end, 5)
  p.send({0xB0, 74, 127})
  ARDOUR.LuaAPI.usleep(200000)
  plays_the_state(p, "as set")

  s:save_state("", false, false, false, false, false)
  -- Ardour keeps an LV2 plugin's state keys in a state.ttl of the session.
  local found = io.popen("grep -rl --include=state.ttl -e '74=cutoff' '" .. dir .. "'"):read("a")
  check(found ~= "", "the saved session keeps the binding: " .. found:gsub("\n", " "))
  local scale = io.popen("grep -rl --include=state.ttl -e 'Just major' '" .. dir .. "'"):read("a")
  check(scale ~= "", "and the scale's text")
else
  local s = load_session(dir, "kestrafon")
  if not check(s ~= nil, "the saved session loads") then os.exit(1) end
  local route = s:route_by_name("Kestrafon")
  check(not route:isnil(), "the track is there")
  local loaded = route:nth_plugin(0)
  check(not loaded:isnil(), "with the plugin")
  plays_the_state(common.player(route, loaded, kPeak), "loaded again")
end

if common.failed then os.exit(1) end
print("PASS")
