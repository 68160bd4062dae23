// The framework's JACK application built from the patched copy of its
// DistrhoPluginJACK.cpp (plugin/dpf_jack_app.patch), as the framework's
// DistrhoPluginMain.cpp builds it for the JACK target. Its main is renamed
// KestrafonFrameworkJackMain; plugin/jack_app.cpp has the program's main.
#include "src/DistrhoPlugin.cpp"
#include "DistrhoPluginJACK.cpp"
#define DISTRHO_IS_STANDALONE 1
#include "src/DistrhoUtils.cpp"
