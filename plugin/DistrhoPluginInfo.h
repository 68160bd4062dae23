// What the plugin framework builds from plugin/kestrafon_plugin.cpp: one
// instrument with MIDI input, the host's tempo, one stereo output and the
// presets as programs. The same class serves LV2, CLAP, VST3 and the JACK
// application.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Tovrel"
#define DISTRHO_PLUGIN_NAME "Tovrel Kestrafon II"
#define DISTRHO_PLUGIN_URI "urn:tovrel:kestrafon-ii"
#define DISTRHO_PLUGIN_CLAP_ID "tovrel.kestrafon-ii"
#define DISTRHO_PLUGIN_BRAND_ID Tovr
#define DISTRHO_PLUGIN_UNIQUE_ID Kst2

// The rates the machine plays (plugin/parameters.h): the framework's VST3
// wrapper refuses others at setup (plugin/framework/vst3.patch).
#define DISTRHO_PLUGIN_MIN_SAMPLE_RATE 8000.0
#define DISTRHO_PLUGIN_MAX_SAMPLE_RATE 768000.0

#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
// A bound controller moves its control; the formats that can be told so
// (VST3, LV2, the JACK application) are.
#define DISTRHO_PLUGIN_WANT_PARAMETER_VALUE_CHANGE_REQUEST 1
// The state keeps the tuning files' texts (plugin/tuning_state.h) and the
// MIDI learn bindings beside the parameters; CLAP hosts keep a plugin's
// settings only through it. In LV2 it is the state extension's, each key
// under the plugin's URI (plugin/framework/lv2_state.patch: no worker
// required, the event output after the control ports).
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_LV2_STATE_PREFIX DISTRHO_PLUGIN_URI "#"

// The plugin's window (plugin/ui/): NanoVG, resizable, scaled from its
// panel size. kestrafon-jack-headless is the JACK application without it.
#if defined(KESTRAFON_PLUGIN_HEADLESS)
#define DISTRHO_PLUGIN_HAS_UI 0
#else
#define DISTRHO_PLUGIN_HAS_UI 1
#endif
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 960
#define DISTRHO_UI_DEFAULT_HEIGHT 600
#define DISTRHO_UI_URI DISTRHO_PLUGIN_URI "#UI"
// The window of CLAP, VST3 and the JACK application lives in the plugin's
// binary and reaches the plugin's MIDI learn bindings directly
// (plugin/midi_learn.h). For VST3 it also keeps the plugin one component
// that is its own controller, as it is without a window (otherwise the
// framework splits off a controller class).
#if defined(DISTRHO_PLUGIN_TARGET_VST3) || defined(DISTRHO_PLUGIN_TARGET_CLAP) || defined(DISTRHO_PLUGIN_TARGET_JACK)
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#endif

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
