// The CLAP plugin against a host that stretches the format's rules: streams
// that move few bytes a call, parameter ids the plugin never listed, events
// of other spaces, values out of range or no number at all, transports with
// any time signature, activation at rates the machine does not play and
// instances created on many threads at once. Nothing may crash, write
// outside a buffer, give a sample that is no number or lose a setting.
#include <gtest/gtest.h>

#include <clap/ext/audio-ports.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "clap/clap_test_host.h"
#include "common/exact_math.h"
#include "kestrafon/version.h"
#include "plugin/volume.h"

namespace kestrafon::clap::testing {
namespace {

constexpr uint32_t kCutoff = MachineParameter(12);
constexpr uint32_t kWave1 = MachineParameter(0);
constexpr double kRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();

clap_event_param_value_t ValueEvent(clap_id id, double value, uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
  clap_event_param_value_t e{};
  e.header = {sizeof e, 0, space, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = e.port_index = e.channel = e.key = -1;
  e.value = value;
  return e;
}

clap_event_note_t NoteEvent(uint16_t type, int16_t key, double velocity, uint32_t time = 0) {
  clap_event_note_t e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
  e.note_id = -1;
  e.port_index = 0;
  e.channel = 0;
  e.key = key;
  e.velocity = velocity;
  return e;
}

// A chord held for `blocks` blocks of 512: every sample of every channel.
std::vector<float> PlayChord(ClapInstance& plugin, int blocks = 40) {
  std::vector<float> all;
  const clap_event_note_t notes[] = {NoteEvent(CLAP_EVENT_NOTE_ON, 57, 1.0), NoteEvent(CLAP_EVENT_NOTE_ON, 64, 1.0)};
  for (int b = 0; b < blocks; ++b) {
    std::vector<const clap_event_header_t*> events;
    if (b == 0) {
      for (const auto& n : notes) events.push_back(&n.header);
    }
    const ClapInstance::Processed p = plugin.Process(512, events);
    for (const auto& channel : p.channels) all.insert(all.end(), channel.begin(), channel.end());
  }
  return all;
}

float PeakOf(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float x : samples) {
    if (!std::isfinite(x)) return kInf;
    peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

void Flush(ClapInstance& plugin, const std::vector<const clap_event_header_t*>& events) {
  struct List {
    const std::vector<const clap_event_header_t*>& events;
  } list{events};
  const clap_input_events_t in{&list,
                               [](const clap_input_events_t* l) {
                                 return static_cast<uint32_t>(static_cast<const List*>(l->ctx)->events.size());
                               },
                               [](const clap_input_events_t* l, uint32_t i) {
                                 return static_cast<const List*>(l->ctx)->events[i];
                               }};
  const clap_output_events_t out{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
  plugin.Params()->flush(plugin.Plugin(), &in, &out);
}

std::vector<double> Values(const ClapInstance& plugin) {
  std::vector<double> values;
  for (uint32_t p = 0; p < kParameterCount; ++p) values.push_back(p == kOutputPeak ? 0.0 : plugin.Parameter(p));
  return values;
}

void FlushValues(ClapInstance& plugin, const std::vector<std::pair<clap_id, double>>& values) {
  std::vector<clap_event_param_value_t> events;
  for (const auto& [id, value] : values) events.push_back(ValueEvent(id, value));
  std::vector<const clap_event_header_t*> headers;
  for (const auto& e : events) headers.push_back(&e.header);
  Flush(plugin, headers);
}

// Settings away from every default, the state they save.
void SetAwayFromDefaults(ClapInstance& plugin) {
  FlushValues(plugin, {{kCutoff, 70.0}, {kWave1, 5.0}, {MachineParameter(11), 400.0}, {kTicksPerBeat, 6.0},
                       {kVolume, -9.5}, {kConcertPitch, 0.0}});
}

// ---- State through short streams ---------------------------------------------

TEST(ClapHostileState, SurvivesStreamsMovingAnyNumberOfBytesACall) {
  ClapInstance first;
  ASSERT_TRUE(first.Ok());
  SetAwayFromDefaults(first);
  const std::vector<uint8_t> whole = first.SaveState();
  ASSERT_FALSE(whole.empty());
  for (uint64_t chunk : {1, 2, 3, 4, 5, 7, 23, 37, 64, 100, 256}) {
    SCOPED_TRACE("bytes per call " + std::to_string(chunk));
    EXPECT_EQ(first.SaveState(chunk), whole);
    ClapInstance second;
    ASSERT_TRUE(second.LoadState(whole, chunk));
    EXPECT_EQ(Values(second), Values(first));
  }
}

TEST(ClapHostileState, FailingStreamsAndBadStatesAreRefusedAndChangeNothing) {
  ClapInstance source;
  SetAwayFromDefaults(source);
  const std::vector<uint8_t> good = source.SaveState();
  ASSERT_GT(good.size(), 2u);

  const clap_ostream_t refusing{nullptr, [](const clap_ostream_t*, const void*, uint64_t) -> int64_t { return -1; }};
  const clap_ostream_t full{nullptr, [](const clap_ostream_t*, const void*, uint64_t) -> int64_t { return 0; }};
  EXPECT_FALSE(source.State()->save(source.Plugin(), &refusing));
  EXPECT_FALSE(source.State()->save(source.Plugin(), &full));
  const clap_istream_t failing{nullptr, [](const clap_istream_t*, void*, uint64_t) -> int64_t { return -1; }};

  const std::string garbage = "not a state at all\xfe";
  std::vector<uint8_t> everyNine = ClapInstance().SaveState();  // the defaults, every digit 9: loads, clamped
  for (uint8_t& c : everyNine) {
    if (c >= '0' && c <= '9') c = '9';
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"the terminator alone", {0xfe}},
      {"garbage", std::vector<uint8_t>(garbage.begin(), garbage.end())},
      {"cut before the terminator", std::vector<uint8_t>(good.begin(), good.end() - 2)},
      {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ClapInstance plugin;
    const std::vector<double> before = Values(plugin);
    EXPECT_FALSE(plugin.LoadState(c.bytes));
    EXPECT_FALSE(plugin.LoadState(c.bytes, 3));
    EXPECT_EQ(Values(plugin), before);
  }
  ClapInstance plugin;
  const std::vector<double> before = Values(plugin);
  EXPECT_FALSE(plugin.State()->load(plugin.Plugin(), &failing));
  EXPECT_EQ(Values(plugin), before);

  ASSERT_TRUE(plugin.LoadState(everyNine));
  EXPECT_EQ(plugin.Parameter(kCutoff), 240.0);  // 999
  EXPECT_EQ(plugin.Parameter(kVolume), kVolumeMinDb);  // -99
  EXPECT_EQ(plugin.Parameter(kConcertPitch), 1.0);  // 9
  EXPECT_EQ(plugin.Parameter(kTicksPerBeat), 9.0);
}

// ---- Parameter ids, spaces and values -----------------------------------------

TEST(ClapHostileParameters, UnknownIdsAndOtherSpacesAreIgnored) {
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Activate(kRate));
  plugin.Process(64, {});
  const std::vector<double> before = Values(plugin);
  std::vector<clap_event_param_value_t> events;
  for (clap_id id : {kParameterCount, kParameterCount + 1, 0x7fffffffu, 0xfffffff0u, CLAP_INVALID_ID}) {
    events.push_back(ValueEvent(id, 3.0));
  }
  events.push_back(ValueEvent(kCutoff, 3.0, 0x4242));
  events.push_back(ValueEvent(kOutputPeak, 3.0));  // an output
  std::vector<const clap_event_header_t*> headers;
  for (const auto& e : events) headers.push_back(&e.header);
  // Events of other kinds with the parameter's id, which are no MIDI.
  clap_event_param_gesture_t gesture{{sizeof gesture, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0},
                                     kCutoff};
  clap_event_param_mod_t mod{{sizeof mod, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0}, kCutoff, nullptr,
                             -1, -1, -1, -1, 0.5};
  clap_event_transport_t transport{};
  transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
  headers.push_back(&gesture.header);
  headers.push_back(&mod.header);
  headers.push_back(&transport.header);

  Flush(plugin, headers);
  EXPECT_EQ(Values(plugin), before);
  const ClapInstance::Processed p = plugin.Process(256, headers);
  EXPECT_NE(p.status, CLAP_PROCESS_ERROR);
  EXPECT_EQ(Values(plugin), before);

  clap_param_info_t info{};
  EXPECT_FALSE(plugin.Params()->get_info(plugin.Plugin(), kParameterCount, &info));
  double value = 0.0;
  EXPECT_FALSE(plugin.Params()->get_value(plugin.Plugin(), kParameterCount, &value));
  EXPECT_FALSE(plugin.Params()->get_value(plugin.Plugin(), 0xfffffff0u, &value));
}

// Every path a value takes into the plugin (an event while playing, a flush
// while inactive, before the first activation, across a deactivation) ends
// in the control's range; a value that is no number changes nothing.
TEST(ClapHostileParameters, ValuesAreClampedOnEveryPath) {
  struct Case {
    double sent;
    double volume;  // what Volume then reads
  };
  const Case cases[] = {{13.0, kVolumeMaxDb}, {1e9, kVolumeMaxDb}, {kInf, kVolumeMaxDb}, {255.0, kVolumeMaxDb},
                        {-kInf, kVolumeMinDb}, {-1e30, kVolumeMinDb}, {std::nan(""), kVolumeDefaultDb}, {-6.0, -6.0}};
  ClapInstance loud;  // at +12 dB: the loudest a chord may play
  FlushValues(loud, {{kVolume, kVolumeMaxDb}});
  ASSERT_TRUE(loud.Activate(kRate));
  const float loudest = PeakOf(PlayChord(loud));
  ASSERT_TRUE(std::isfinite(loudest) && loudest > 0.0f);

  enum Path { kWhilePlaying, kFlushWhileInactive, kBeforeActivation, kAcrossDeactivation };
  for (const Case& c : cases) {
    for (Path path : {kWhilePlaying, kFlushWhileInactive, kBeforeActivation, kAcrossDeactivation}) {
      SCOPED_TRACE(std::to_string(c.sent) + " by path " + std::to_string(path));
      ClapInstance plugin;
      const clap_event_param_value_t volume = ValueEvent(kVolume, c.sent);
      const clap_event_param_value_t cutoff = ValueEvent(kCutoff, c.sent);
      if (path == kBeforeActivation) {
        Flush(plugin, {&volume.header, &cutoff.header});
        ASSERT_TRUE(plugin.Activate(kRate));
      } else {
        ASSERT_TRUE(plugin.Activate(kRate));
        plugin.Process(64, {});
        if (path == kFlushWhileInactive) {
          plugin.Deactivate();
          Flush(plugin, {&volume.header, &cutoff.header});
          ASSERT_TRUE(plugin.Activate(kRate));
        } else {
          plugin.Process(64, {&volume.header, &cutoff.header});
          if (path == kAcrossDeactivation) {
            plugin.Deactivate();
            ASSERT_TRUE(plugin.Activate(kRate));
          }
        }
      }
      EXPECT_EQ(plugin.Parameter(kVolume), c.volume);
      const double cutoffValue = plugin.Parameter(kCutoff);
      EXPECT_TRUE(cutoffValue >= 0.0 && cutoffValue <= 240.0) << cutoffValue;
      const float peak = PeakOf(PlayChord(plugin));
      EXPECT_TRUE(std::isfinite(peak));
      EXPECT_LE(peak, loudest * 1.5f);
    }
  }
}

// A note whose velocity is no number or out of range plays (softly or at
// full velocity), and never an event that is no note.
TEST(ClapHostileParameters, NoteVelocitiesOutOfRange) {
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Activate(kRate));
  for (double velocity : {std::nan(""), -1.0, 2.0, 1e300, -static_cast<double>(kInf)}) {
    const clap_event_note_t on = NoteEvent(CLAP_EVENT_NOTE_ON, 60, velocity);
    const clap_event_note_t off = NoteEvent(CLAP_EVENT_NOTE_OFF, 60, velocity, 200);
    const ClapInstance::Processed p = plugin.Process(512, {&on.header, &off.header});
    EXPECT_TRUE(std::isfinite(PeakOf(p.channels[0])));
  }
}

// Pressure note expressions the plugin cannot place (for every key or
// channel at once, a key or channel out of range, another port, no number,
// a size that is not the event's, another expression) change nothing: the
// chord sounds as without them, its pressure going to vibrato. A value
// out of 0..1 is clamped.
TEST(ClapHostileParameters, NoteExpressionsOutOfRange) {
  const auto play = [](std::vector<clap_event_note_expression_t> expressions) {
    ClapInstance plugin;
    EXPECT_TRUE(plugin.Activate(kRate));
    const clap_event_param_value_t toVibrato = ValueEvent(kPressureDestination, kToVibrato);
    const clap_event_note_t notes[] = {NoteEvent(CLAP_EVENT_NOTE_ON, 57, 1.0), NoteEvent(CLAP_EVENT_NOTE_ON, 64, 1.0)};
    std::vector<float> all;
    for (int b = 0; b < 40; ++b) {
      std::vector<const clap_event_header_t*> events;
      if (b == 0) {
        events = {&toVibrato.header, &notes[0].header, &notes[1].header};
        for (const auto& e : expressions) events.push_back(&e.header);
      }
      const ClapInstance::Processed p = plugin.Process(512, events);
      all.insert(all.end(), p.channels[0].begin(), p.channels[0].end());
    }
    return all;
  };
  const auto pressure = [](int16_t port, int16_t channel, int16_t key, double value) {
    clap_event_note_expression_t e{};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_EXPRESSION, 0};
    e.expression_id = CLAP_NOTE_EXPRESSION_PRESSURE;
    e.note_id = -1;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.value = value;
    return e;
  };
  const std::vector<float> plain = play({});
  clap_event_note_expression_t shortEvent = pressure(0, 0, 57, 1.0);
  shortEvent.header.size = sizeof(clap_event_header_t);
  clap_event_note_expression_t vibrato = pressure(0, 0, 57, 1.0);
  vibrato.expression_id = CLAP_NOTE_EXPRESSION_VIBRATO;
  const clap_event_note_expression_t ignored[] = {
      pressure(0, -1, 57, 1.0), pressure(0, 0, -1, 1.0),          pressure(0, 16, 57, 1.0),
      pressure(0, 0, 128, 1.0), pressure(1, 0, 57, 1.0),          pressure(0, 0, 57, std::nan("")),
      shortEvent,               vibrato,
  };
  for (const auto& e : ignored) {
    EXPECT_EQ(play({e}), plain) << "channel " << e.channel << " key " << e.key << " port " << e.port_index
                                << " value " << e.value << " size " << e.header.size;
  }
  for (const double value : {1e300, -5.0, -static_cast<double>(kInf)}) {
    const std::vector<float> out = play({pressure(0, 0, 57, value)});
    EXPECT_TRUE(std::isfinite(PeakOf(out))) << value;
    EXPECT_EQ(out == plain, value < 0) << value << ": clamped to " << (value < 0 ? "no pressure" : "full pressure");
  }
}

// ---- Transport -----------------------------------------------------------------------

TEST(ClapHostileTransport, EveryTimeSignaturePlays) {
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Activate(kRate));
  const clap_event_note_t on = NoteEvent(CLAP_EVENT_NOTE_ON, 60, 0.8);
  plugin.Process(64, {&on.header});
  std::vector<std::pair<uint16_t, uint16_t>> signatures = {{0, 4}, {4, 0}, {0, 0}};
  for (uint16_t num = 1; num <= 32; ++num) {
    for (uint16_t den = 1; den <= 32; ++den) signatures.push_back({num, den});
  }
  clap_event_transport_t transport{};
  transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
  transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                    CLAP_TRANSPORT_IS_PLAYING;
  transport.tempo = 120.0;
  int64_t beat = 0;
  for (const auto& [num, den] : signatures) {
    transport.tsig_num = num;
    transport.tsig_denom = den;
    transport.song_pos_beats = (beat++ * CLAP_BEATTIME_FACTOR) / 3;
    const ClapInstance::Processed p = plugin.Process(64, {}, &transport);
    ASSERT_NE(p.status, CLAP_PROCESS_ERROR) << num << "/" << den;
    ASSERT_TRUE(std::isfinite(PeakOf(p.channels[0]))) << num << "/" << den;
  }
  for (double tempo : {0.0, -120.0, std::nan(""), 1e300}) {
    transport.tempo = tempo;
    EXPECT_TRUE(std::isfinite(PeakOf(plugin.Process(64, {}, &transport).channels[0]))) << tempo;
  }
}

// ---- Activation and instances --------------------------------------------------------

bool Silent(const ClapInstance::Processed& p) {
  for (const auto& channel : p.channels) {
    for (float x : channel) {
      if (x != 0.0f) return false;
    }
  }
  return true;
}

// The plugin sleeps only when its block was silent and no voice sounds: a
// note and its whole release play on CONTINUE, then it sleeps, and every
// block after that is silent until the next note wakes it.
TEST(ClapHostileProcess, SleepsOnlyOnceTheLastReleaseHasEnded) {
  constexpr uint32_t kBlock = 64;
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok() && plugin.Activate(kRate));
  EXPECT_EQ(plugin.Process(kBlock, {}).status, CLAP_PROCESS_SLEEP);  // nothing struck yet

  for (uint32_t at : {0u, kBlock - 1}) {
    SCOPED_TRACE("note-on at frame " + std::to_string(at));
    // A note struck at any frame of a block wakes the plugin in that block.
    const clap_event_note_t on = NoteEvent(CLAP_EVENT_NOTE_ON, 60, 1.0, at);
    EXPECT_EQ(plugin.Process(kBlock, {&on.header}).status, CLAP_PROCESS_CONTINUE);
    bool sounded = false;
    for (int b = 0; b < 200; ++b) {
      const ClapInstance::Processed p = plugin.Process(kBlock, {});
      ASSERT_EQ(p.status, CLAP_PROCESS_CONTINUE) << "block " << b << " while the key is held";
      sounded = sounded || !Silent(p);
    }
    EXPECT_TRUE(sounded);
    const clap_event_note_t off = NoteEvent(CLAP_EVENT_NOTE_OFF, 60, 0.0, 0);
    ClapInstance::Processed p = plugin.Process(kBlock, {&off.header});
    bool released = false;
    int blocks = 0;
    for (; p.status == CLAP_PROCESS_CONTINUE && blocks < 48000; ++blocks) {
      p = plugin.Process(kBlock, {});
      released = released || !Silent(p);
    }
    ASSERT_EQ(p.status, CLAP_PROCESS_SLEEP) << "still awake after " << blocks << " blocks";
    EXPECT_TRUE(released);  // the release sounded before the sleep
    EXPECT_TRUE(Silent(p));
    for (int b = 0; b < 100; ++b) {
      const ClapInstance::Processed after = plugin.Process(kBlock, {});
      ASSERT_TRUE(Silent(after)) << b;
      ASSERT_EQ(after.status, CLAP_PROCESS_SLEEP) << b;
    }
  }
}

TEST(ClapHostileActivation, RatesTheMachineDoesNotPlayAreRefused) {
  for (double rate : {0.0, 1.0, 7999.0, 768001.0, -44100.0, std::nan(""), static_cast<double>(kInf)}) {
    ClapInstance plugin;
    EXPECT_FALSE(plugin.Plugin()->activate(plugin.Plugin(), rate, 1, 512)) << rate;
  }
  ClapInstance plugin;
  EXPECT_FALSE(plugin.Plugin()->activate(plugin.Plugin(), 48000.0, 1, 0)) << "no block";
  EXPECT_TRUE(plugin.Plugin()->activate(plugin.Plugin(), 8000.0, 1, 512));
  plugin.Plugin()->deactivate(plugin.Plugin());
}

// Hosts that scan in parallel create instances on many threads at once.
TEST(ClapHostileActivation, InstancesCreatedOnManyThreadsAtOnce) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&made] {
      for (int i = 0; i < 4; ++i) {
        ClapInstance plugin;
        if (plugin.Ok() && plugin.Activate(44100.0 + 100 * i, 256)) ++made;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 32);
}

TEST(ClapHostileDescriptor, VersionAndPortType) {
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  EXPECT_STREQ(plugin.Plugin()->desc->version, KESTRAFON_VERSION);
  const clap_plugin_factory_t* factory = Module().Factory();
  EXPECT_STREQ(factory->get_plugin_descriptor(factory, 0)->version, KESTRAFON_VERSION);
  const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(
      plugin.Plugin()->get_extension(plugin.Plugin(), CLAP_EXT_AUDIO_PORTS));
  ASSERT_NE(ports, nullptr);
  ASSERT_EQ(ports->count(plugin.Plugin(), false), 1u);
  clap_audio_port_info_t info{};
  ASSERT_TRUE(ports->get(plugin.Plugin(), 0, false, &info));
  EXPECT_EQ(info.channel_count, kOutputChannels);
  ASSERT_NE(info.port_type, nullptr);
  EXPECT_STREQ(info.port_type, kOutputChannels == 2 ? CLAP_PORT_STEREO : CLAP_PORT_MONO);
}

}  // namespace
}  // namespace kestrafon::clap::testing
