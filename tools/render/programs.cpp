#include "tools/render/programs.h"

namespace kestrafon::render {

namespace {

struct Family {
  const char* name;
  const char* presets[8];  // the family's eight programs in order
};

constexpr Family kFamilies[16] = {
    {"piano", {"e-piano", "e-piano", "e-piano", "e-piano", "e-piano", "e-piano", "clav", "clav"}},
    {"chromatic percussion", {"fib-bell", "fib-bell", "fib-bell", "fib-bell", "fib-bell", "fib-bell", "metal-bell",
                              "pluck-sweep"}},
    {"organ", {"organ", "organ", "organ", "organ", "organ", "organ", "organ", "organ"}},
    {"guitar", {"pluck-sweep", "pluck-sweep", "pluck-sweep", "pluck-sweep", "pluck-sweep", "fifth-lead",
                "fifth-lead", "pluck-sweep"}},
    {"bass", {"bass-glide", "bass-glide", "bass-glide", "bass-glide", "bass-glide", "bass-glide", "acid-bass",
              "fibonacci-bass"}},
    {"strings", {"strings", "strings", "strings", "strings", "pwm-strings", "pluck-sweep", "pluck-sweep", "tom"}},
    {"ensemble", {"strings", "strings", "pwm-strings", "pwm-strings", "choir-pad", "choir-pad", "choir-pad", "brass"}},
    {"brass", {"brass", "brass", "brass", "horn", "horn", "brass", "brass", "brass"}},
    {"reed", {"horn", "horn", "horn", "horn", "vowel-lead", "vowel-lead", "horn", "vowel-lead"}},
    {"pipe", {"whistle-lead", "whistle-lead", "whistle-lead", "whistle-lead", "whistle-lead", "whistle-lead",
              "whistle-lead", "whistle-lead"}},
    {"synth lead", {"pwm-lead", "fifth-lead", "whistle-lead", "whistle-lead", "pwm-lead", "vowel-lead", "fifth-lead",
                    "acid-bass"}},
    {"synth pad", {"glass-pad", "pad", "sweep-pad", "choir-pad", "pwm-strings", "glass-pad", "choir-pad", "sweep-pad"}},
    {"synth effects", {"wind", "sweep-pad", "fib-bell", "glass-pad", "glass-pad", "vowel-seq", "blip-arp",
                       "broken-radio"}},
    {"ethnic", {"pluck-sweep", "pluck-sweep", "pluck-sweep", "pluck-sweep", "fib-bell", "fifth-lead", "strings",
                "vowel-lead"}},
    {"percussive", {"metal-bell", "metal-bell", "fib-bell", "noise-perc", "tom", "tom", "tom", "riser"}},
    {"sound effects", {"noise-perc", "wind", "wind", "whistle-lead", "blip-arp", "broken-radio", "wind", "noise-perc"}},
};

}  // namespace

ProgramPreset GeneralMidiPreset(int32_t program) {
  if (program < 0 || program > 127) program = 0;
  const Family& family = kFamilies[program / 8];
  return {family.name, family.presets[program % 8]};
}

}  // namespace kestrafon::render
