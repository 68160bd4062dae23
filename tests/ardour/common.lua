-- What the Ardour session scripts share: their checks, Ardour's engine on
-- the Dummy backend, a MIDI track, and playing into a track's plugin while
-- reading its meter. Loaded by each script with
--   local common = dofile(<this folder> .. "/common.lua")
local common = {failed = false}

-- Prints the check as ok or FAIL (and remembers a failure); gives `ok`.
function common.check(ok, what)
  print((ok and "ok: " or "FAIL: ") .. what)
  if not ok then common.failed = true end
  return ok
end

-- The session directory (KESTRAFON_ARDOUR_SESSION), with the engine
-- started; exits 77 (skipped) when the engine cannot start here.
function common.start()
  local dir = os.getenv("KESTRAFON_ARDOUR_SESSION")
  if not dir then print("FAIL: KESTRAFON_ARDOUR_SESSION is not set"); os.exit(1) end
  AudioEngine:set_backend("None (Dummy)", "", "")
  if AudioEngine:start(false) ~= 0 or not AudioEngine:running() then
    print("SKIP: Ardour's Dummy audio backend does not start here")
    os.exit(77)
  end
  return dir
end

-- A MIDI track "Kestrafon" with a stereo output.
function common.new_midi_track(s)
  return s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Kestrafon",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
end

-- Plays MIDI bytes into `track` at once and reads parameter `peakIndex` (the
-- plugin's meter) of processor `proc`; the engine runs in its own thread, as
-- fast as the machine allows, so each wait has a bound.
function common.player(track, proc, peakIndex)
  local p = {}
  function p.send(bytes)
    local parser = ARDOUR.RawMidiParser()
    for _, b in ipairs(bytes) do
      if parser:process_byte(b) then
        track:to_track():to_midi_track():write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(),
          parser:midi_buffer())
      end
    end
  end
  function p.get(index)
    local value = ARDOUR.LuaAPI.get_processor_param(proc, index, true)  -- (the second value is a table)
    return value
  end
  function p.peak() return p.get(peakIndex) end
  -- Waits (up to `seconds`) until the meter satisfies `ready`.
  function p.wait_for(ready, seconds)
    for _ = 1, seconds * 20 do
      if ready(p.peak()) then return p.peak() end
      ARDOUR.LuaAPI.usleep(50000)
    end
    return p.peak()
  end
  return p
end

return common
