// Linear attack-decay-sustain-release envelope that counts in steps: samples
// for the amplitude envelope, control steps for the filter envelope.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace kestrafon {

struct Envelope {
  enum Stage : int32_t { kIdle = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

  int32_t attackLength = 1000;
  int32_t decayLength = 1000;
  int32_t releaseLength = 1000;
  int32_t counter = 0;    // steps left in the present stage
  int32_t remaining = 0;  // steps left until the end if the sustain were not held
  int32_t stage = kIdle;
  float level = 0.0f;
  float increment = 0.0f;
  float sustainLevel = 1.0f;

  void SetAttack(int32_t n) { attackLength = n; }
  void SetDecay(int32_t n) { decayLength = n; }
  void SetRelease(int32_t n) { releaseLength = n; }
  void SetSustain(float s) { sustainLevel = s; }

  // A stage length below 1 (a short filter time at a low sample rate) would
  // never count down to 0; it lasts one step instead.
  static int32_t Steps(int32_t length) { return length < 1 ? 1 : length; }

  void Trigger() {
    const int32_t attack = Steps(attackLength);
    counter = attack;
    stage = kAttack;
    const int64_t total = int64_t{attack} + Steps(decayLength) + Steps(releaseLength);
    remaining = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    if (!(level >= 0.0f)) level = 0.0f;
    increment = static_cast<float>((1.0 - static_cast<double>(level)) / attack);
  }

  void Release() {
    if (stage == kIdle) return;
    const int32_t release = Steps(releaseLength);
    stage = kRelease;
    counter = release;
    remaining = release;
    increment = static_cast<float>(-(static_cast<double>(level) / release));
  }

  float Step() {
    const int32_t s = stage;
    if (s == kIdle) return 0.0f;
    // The sum of two floats formed in double and rounded is the float sum.
    if (s == kAttack || s == kRelease) {
      level = level + increment;
      --remaining;
      --counter;
    } else if (s == kDecay) {
      level = level - increment;
      --remaining;
      --counter;
    }
    if (counter == 0) {
      if (s == kAttack) {
        const int32_t decay = Steps(decayLength);
        stage = kDecay;
        counter = decay;
        level = 1.0f;
        increment = static_cast<float>((1.0 - static_cast<double>(sustainLevel)) / decay);
      } else if (s == kDecay) {
        stage = kSustain;
        counter = 1;
      } else if (s == kRelease) {
        stage = kIdle;
        level = 0.0f;
      }
    }
    if (level > 1.0f) level = 1.0f;
    if (!(level >= 0.0f)) {
      level = 0.0f;
      stage = kIdle;
    }
    return level;
  }

  // out[0 .. count − 1] = value.
  static void Fill(float* out, int32_t count, float value) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Four at a time by hand: the machine is built without automatic
    // vectorization.
    const __m128 four = _mm_set1_ps(value);
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, four);
#endif
    for (; i < count; ++i) out[i] = value;
  }

  // `count` steps, writing each step's level × `scale` into `out`: the same
  // steps as calling Step() `count` times, taken a stage at a time.
  void Run(float* out, int32_t count, float scale) {
    int32_t i = 0;
    while (i < count) {
      if (stage == kIdle || stage == kSustain) {
        // Nothing changes until the next trigger or release.
        Fill(out + i, count - i, (stage == kIdle ? 0.0f : level) * scale);
        return;
      }
      // The steps before the last of this stage only move the level.
      const int32_t plain = counter - 1 < count - i ? counter - 1 : count - i;
      if (plain > 0) {
        const float delta = stage == kDecay ? -increment : increment;
        float x = level;
        int32_t k = 0;
        for (; k < plain; ++k) {
          x = x + delta;  // level − increment in decay: the same rounding
          if (x > 1.0f) x = 1.0f;
          if (!(x >= 0.0f)) break;
          out[i + k] = x * scale;
        }
        level = x;
        counter -= k;
        remaining -= k;
        i += k;
        if (k < plain) {  // fell below 0: idle from this step on
          --counter;
          --remaining;
          level = 0.0f;
          stage = kIdle;
          out[i++] = 0.0f * scale;
          continue;
        }
      }
      if (i < count) out[i++] = Step() * scale;
    }
  }
};

}  // namespace kestrafon
