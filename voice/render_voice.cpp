#include "machine/synth_machine.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {

namespace {

// The sample loop shared by every mixing path. Envelope, filter and the
// source's oscillators live in locals for the block and are written back
// after it; `source` forms one filter input per call.
template <bool kCascade, class Source>
void RenderSamples(Voice& voice, float* samples, int32_t count, Source&& source) {
  Envelope envelope = voice.ampEnvelope;
  Filter filter = voice.filter;
  const double volume = voice.volumeNow;
  for (int32_t i = 0; i < count; ++i) {
    const float e = envelope.Step();
    const float gain = static_cast<float>(static_cast<double>(e) * volume);
    const float x = source();
    float y = filter.ProcessSingle(x);
    if constexpr (kCascade) y = filter.ProcessSecond(y);
    samples[i] = static_cast<float>(static_cast<double>(samples[i]) +
                                    static_cast<double>(y) * gain);
  }
  voice.ampEnvelope = envelope;
  voice.filter = filter;
}

template <class Source>
void RenderPath(Voice& voice, float* samples, int32_t count, Source&& source) {
  if (voice.filter.cascade) {
    RenderSamples<true>(voice, samples, count, source);
  } else {
    RenderSamples<false>(voice, samples, count, source);
  }
}

}  // namespace

void Voice::RenderVoice(float* samples, int32_t count) {
  const SynthMachine& m = *owner;
  // Tables, levels and offsets hold for the whole block.
  const float* table1 = TableFor(m.wave1, osc1Pitch);
  const bool noise2 = m.wave2 == Noise;
  const float* table2 = noise2 ? nullptr : TableFor(m.wave2, osc2Pitch);
  const double level1 = m.osc1Level;
  const double level2 = m.osc2Level;
  const int32_t offset = m.pwmOffset;
  const uint32_t step1 = osc1Step;
  const uint32_t step2 = osc2Step;

  PwmOscillator o1 = osc1;
  WaveOscillator o2 = osc2;
  NoiseSource n = noise;

  if (level2 == 0.0) {  // A: oscillator 1 alone, unscaled
    RenderPath(*this, samples, count, [&] { return o1.Read(step1, offset, table1); });
  } else if (level2 == 1.0 && noise2) {  // B: noise alone
    RenderPath(*this, samples, count, [&] { return static_cast<float>(n.Next()); });
  } else if (level2 == 1.0) {  // C: oscillator 2 alone
    RenderPath(*this, samples, count, [&] { return o2.Read(step2, 0, table2); });
  } else if (noise2) {  // D: oscillator 1 and noise
    RenderPath(*this, samples, count, [&] {
      const double a = static_cast<double>(o1.Read(step1, offset, table1)) * level1;
      return static_cast<float>(a + static_cast<double>(n.Next()) * level2);
    });
  } else {  // E: both oscillators; the first product is rounded before the second read
    RenderPath(*this, samples, count, [&] {
      const float a = static_cast<float>(static_cast<double>(o1.Read(step1, offset, table1)) * level1);
      return static_cast<float>(static_cast<double>(a) +
                                static_cast<double>(o2.Read(step2, 0, table2)) * level2);
    });
  }

  osc1 = o1;
  osc2 = o2;
  noise = n;

  // The filter memory is cleared once the voice has fallen silent in this
  // block, so its next note starts from rest; a sounding voice keeps it.
  if (!Active()) filter.Reset();
}

}  // namespace kestrafon
