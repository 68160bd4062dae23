// The framework's CLAP wrapper under another name, kestrafon_dpf_clap_entry,
// and exported by nobody: plugin/clap_entry.cpp exports the plugin's
// clap_entry, which hands every call it does not answer itself to this one.
#include "src/DistrhoDefines.h"

#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#define CLAP_EXPORT
#define clap_entry kestrafon_dpf_clap_entry

#include "DistrhoPluginMain.cpp"
