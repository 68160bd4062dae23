#include "machine/synth_machine.h"

#include <algorithm>
#include <utility>

#include "host/about_box.h"

namespace kestrafon {

namespace {
constexpr int32_t kControlInterval = 100;  // samples per control step
constexpr float kCutoffTop = 240.0f;
}  // namespace

// The host keeps many machines; each is one small block of memory.
static_assert(sizeof(SynthMachine) < 4096, "a machine object fits in 4 KiB");

// The header and the voices hold pointers into this object, so it must stay at one address for its
// whole life.
SynthMachine::SynthMachine(const KfMachineOps* ops)
    : shared(&ProcessSharedState()), valueText(&ProcessSharedState().valueText) {
  header.ops = ops;
  header.globalValues = globalValues;
  header.trackValues = trackValues;
  header.attributeValue = &midiChannel;
  header.hostTiming = nullptr;
  header.hostServices = nullptr;
  // The reset sets these again; set here, a host that renders before it
  // initializes gets silence rather than a crash.
  for (Voice& voice : voices) voice.owner = this;
}

SynthMachine::SynthMachine(const KfMachineOps* ops, std::shared_ptr<SharedState> state) : SynthMachine(ops) {
  // Replaces the process-wide state chosen by the other constructor. The raw pointer is taken
  // before the move, which leaves `state` empty.
  shared = state.get();
  valueText = &ownValueText;
  holder = std::move(state);
}

void SynthMachine::Initialize() {
  if (header.hostServices) {
    const auto handle = reinterpret_cast<KfServiceMachineHandle>(
        header.hostServices->table[KF_SERVICE_MACHINE_HANDLE]);
    machineHandle = handle(header.hostServices);
  }
  // The reset sets the levels of the machine's three smoothers but not their durations, so those
  // follow here, one tick long. ControlStep comes last, to work from the finished setup.
  ResetMachine();
  const int32_t duration = SamplesPerTick() / kControlInterval;
  cutoffSmoother.SetDuration(duration);
  cutoffSmoother.current = kCutoffTop;
  cutoffSmoother.SetTarget(kCutoffTop);
  resonanceSmoother.SetDuration(duration);
  resonanceSmoother.current = 0.0f;
  resonanceSmoother.SetTarget(0.0f);
  envAmountSmoother.SetDuration(duration);
  envAmountSmoother.current = 0.0f;
  envAmountSmoother.SetTarget(0.0f);
  ControlStep();
}

void SynthMachine::ResetMachine() {
  ForgetSetUp();
  controlCounter = 0;
  ResetSharedState(*shared, SamplesPerSecond());

  resonanceNow = 0.0f;
  cutoffNow = kCutoffTop;
  filterEnvAmountNow = 0.0f;
  filterEnvAmount = 0.0f;
  resonance = 0;
  filterType = 0;
  cutoff = 240;
  wave1 = Saw;
  wave2 = Saw;
  detune = 0.0f;
  transpose = 0.0f;
  osc2Level = 0.0f;
  osc1Level = 0.0f;
  cutoffSmoother.current = kCutoffTop;
  cutoffSmoother.SetTarget(kCutoffTop);
  resonanceSmoother.current = 0.0f;
  resonanceSmoother.SetTarget(0.0f);
  envAmountSmoother.current = 0.0f;
  envAmountSmoother.SetTarget(0.0f);
  pwmOffset = 0;
  pwmPhase = 0.0f;
  pwmPhaseStep = 0.0f;
  pwmDepth = 0.0f;
  glideTime = 0.0f;
  vibratoNow = 0.0f;
  expression = Expression{};
  lfo1ToCutoff = lfo1ToEnvAmount = lfo1ToVibrato = lfo1Step = 0.0f;
  lfo2ToCutoff = lfo2ToEnvAmount = lfo2ToVibrato = lfo2Step = 0.0f;
  lfo1Phase = 0.0f;
  lfo2Phase = 0.0f;

  // Envelopes, pitch, phases and noise words are left alone: a sounding
  // voice goes on sounding through its envelope.
  for (Voice& voice : voices) {
    voice.owner = this;
    voice.volumeSmoother.SetDuration(25);
    voice.volumeSmoother.current = 1.0f;
    voice.volumeSmoother.SetTarget(1.0f);
    voice.cutoffSmoother.SetDuration(10);
    voice.cutoffSmoother.current = kCutoffTop;
    voice.cutoffSmoother.SetTarget(kCutoffTop);
    voice.filter.Set(240, 0, 0, SampleRate());
    voice.filter.Reset();
    voice.lastCutoff = 240;
    voice.lastResonance = 0;
    voice.lastFilterType = 0;
    voice.targetPitch = 0.0f;
    voice.osc1Step = 0;
    voice.osc2Step = 0;
    voice.playedSinceReset = false;
  }
}

bool SynthMachine::RenderBlock(float* samples, int32_t count) {
  // A negative count from the host renders nothing and counts nothing.
  if (count < 0) count = 0;
  int64_t counter = int64_t{controlCounter} + count;
  while (counter > kControlInterval) {
    ControlStep();
    counter -= kControlInterval;
  }
  controlCounter = static_cast<int32_t>(counter);

  std::fill(samples, samples + count, 0.0f);
  Voice* active[kTrackCount];
  int n = 0;
  for (Voice& voice : voices) {
    if (voice.Active()) active[n++] = &voice;
  }
  RenderVoices(active, n, samples, count, keptSetUp.kept.get());
  return n > 0;
}

void SynthMachine::StopAll() {
  ForgetSetUp();
  for (Voice& voice : voices) voice.ampEnvelope.Release();
}

void SynthMachine::SetTrackCount(int32_t count) {
  ForgetSetUp();
  trackCount = count;
}

void SynthMachine::RunCommand(int32_t number) {
  switch (number) {
    case 0:
      ShowAboutBox();
      break;
    case 1:
      ResetMachine();
      break;
    default:
      break;
  }
}

}  // namespace kestrafon
