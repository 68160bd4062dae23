// Construction, reset and the operations that need no sound to check.
#include <gtest/gtest.h>

#include <vector>

#include "support/machine_fixture.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {
namespace {

namespace at = global_offset;
using testing::MachineUnderTest;

// Initialize takes the 4410 samples per tick, divides by the 100 samples of a control step and
// cuts 44.1 to 44 for the smoother's duration.
TEST(Lifecycle, InitializeAsksTheHostForItsHandleAndRunsOneControlStep) {
  MachineUnderTest t(44100, 4410);
  EXPECT_EQ(t.host.calls[KF_SERVICE_MACHINE_HANDLE], 1);
  EXPECT_EQ(t.machine->machineHandle, &t.host);
  EXPECT_EQ(t.machine->cutoffSmoother.duration, 44.0f);
  EXPECT_EQ(t.machine->voices[0].volumeNow, 1.0f);  // one control step ran
  EXPECT_EQ(t.machine->SampleRate(), 44100);
}

TEST(Lifecycle, FreshVoicesAreIdleWithTheirConstructionValues) {
  SynthMachine m(nullptr);
  for (const Voice& v : m.voices) {
    EXPECT_FALSE(v.Active());
    EXPECT_EQ(v.ampEnvelope.attackLength, 1000);
    EXPECT_EQ(v.filterEnvelope.sustainLevel, 1.0f);
    EXPECT_EQ(v.volumeSmoother.duration, 50.0f);
    EXPECT_EQ(v.cutoffSmoother.current, 0.0f);
    // The draw is made from a copy, so the voice's own generator stays at its start. Each voice
    // yields the same first number, so they all begin from the same noise state.
    NoiseSource noise = v.noise;
    EXPECT_EQ(noise.Next(), 23680);
  }
  // The header holds addresses inside this very object, so they are good only while m lives and
  // stays where it is.
  EXPECT_EQ(reinterpret_cast<void*>(m.header.globalValues), m.globalValues);
  EXPECT_EQ(reinterpret_cast<void*>(m.header.trackValues), m.trackValues);
  EXPECT_EQ(m.header.attributeValue, &m.midiChannel);
}

TEST(Lifecycle, RenderingBeforeInitializeGivesSilence) {
  testing::FakeHost host(44100, 4410);
  SynthMachine m(nullptr);
  m.header.hostTiming = &host.timing;
  m.header.hostServices = &host.services.base;
  // Filled with ones so that the zeros below must have been written by RenderBlock and not merely
  // left in place.
  std::vector<float> block(1000, 1.0f);
  EXPECT_FALSE(m.RenderBlock(block.data(), 1000));
  EXPECT_EQ(block, std::vector<float>(1000, 0.0f));
}

TEST(Lifecycle, ResetCommandRestoresSettingsButLeavesSoundingVoicesAlone) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.SetTrackCount(2);
  t.SetByte(at::kCutoff, 30);
  t.SetByte(at::kGlide, 20);
  t.SetByte(at::kWave1, 5);
  t.SetByte(at::kOscMix, 64);
  t.SetByte(at::kLfo1Rate, 3);
  t.machine->trackValues[0] = 0x5A;
  t.Tick();
  t.Render(1000);
  const Envelope envelope = m.voices[0].ampEnvelope;
  const float pitch = m.voices[0].pitch;
  // Plants filter memory that rendering alone would not leave at zero, so the reset has to clear
  // it even while the voice's envelope runs on.
  m.voices[0].filter.stage1.y1 = 5.0f;
  m.RunCommand(1);
  EXPECT_EQ(m.cutoff, 240);
  EXPECT_EQ(m.glideTime, 0.0f);
  EXPECT_EQ(m.wave1, 1);
  // The mix of 64 had set both levels to 0.5. The reset zeroes both instead of choosing a mix, so
  // they wait for a later tick to bring an oscMix value.
  EXPECT_EQ(m.osc1Level, 0.0f);
  EXPECT_EQ(m.osc2Level, 0.0f);
  EXPECT_EQ(m.lfo1Step, 0.0f);
  EXPECT_EQ(m.lfo1Phase, 0.0f);
  EXPECT_EQ(m.controlCounter, 0);
  EXPECT_EQ(m.trackCount, 2);
  const Voice& v = m.voices[0];
  EXPECT_EQ(v.ampEnvelope.stage, envelope.stage);
  EXPECT_EQ(v.ampEnvelope.level, envelope.level);
  EXPECT_EQ(v.pitch, pitch);
  EXPECT_EQ(v.targetPitch, 0.0f);
  EXPECT_EQ(v.osc1Step, 0u);
  EXPECT_EQ(v.lastCutoff, 240);
  EXPECT_EQ(v.filter.stage1.y1, 0.0f);
  EXPECT_EQ(v.filter.cutoff, 240);
}

TEST(Lifecycle, StopAllReleasesOnlyTheAmplitudeEnvelopes) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.StopAll();  // nothing sounding: nothing changes
  EXPECT_FALSE(m.voices[0].Active());
  // Tick applies only tracks below the track count, so the count must be set before the note can
  // start voice 0.
  m.SetTrackCount(1);
  m.trackValues[0] = 0x5A;
  t.Tick();
  m.StopAll();
  EXPECT_EQ(m.voices[0].ampEnvelope.stage, Envelope::kRelease);
  EXPECT_EQ(m.voices[0].filterEnvelope.stage, Envelope::kAttack);
}

TEST(Lifecycle, TrackCountsOutsideOneToEightUseOnlyExistingTracks) {
  for (int32_t count : {-3, 0, 9, 1000}) {
    MachineUnderTest t;
    SynthMachine& m = *t.machine;
    m.SetTrackCount(count);
    for (int v = 0; v < kTrackCount; ++v) m.trackValues[v * 2] = 0x5A;
    t.Tick();
    // SetTrackCount stores the number as given, and the limit is applied where it is used: -3 and
    // 0 start no voice, while 9 and 1000 start the eight that exist.
    EXPECT_EQ(m.trackCount, count);
    for (int v = 0; v < kTrackCount; ++v) EXPECT_EQ(m.voices[v].Active(), count > 0) << count;
    t.host.flags = KF_STATE_PLAYING | KF_STATE_RECORDING;
    m.OnMidiNote(0, 60, 100);
    m.OnMidiNote(0, 60, 0);
    for (int32_t track : t.host.rowTracks) EXPECT_LT(track, kTrackCount);
  }
}

}  // namespace
}  // namespace kestrafon
