// The CLAP 1.2 preset interfaces that the CLAP headers of dpf-source lack:
// the preset-discovery factory a host's preset browser walks, and the
// preset-load extensions of plugin and host. Declared with CLAP's own names
// and layouts on top of the CLAP headers the framework ships, for the plugin
// (plugin/clap_entry.cpp) and for our CLAP test host alike.
#pragma once

#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/version.h>

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Universal plugin id, timestamps ----------------------------------------

typedef struct clap_universal_plugin_id {
  const char *abi;  // "clap", "vst3", ...
  const char *id;   // the plugin id in that format
} clap_universal_plugin_id_t;

typedef uint64_t clap_timestamp;  // seconds since 1970-01-01 UTC
static const CLAP_CONSTEXPR clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

// ---- Preset discovery ---------------------------------------------------------

static const CLAP_CONSTEXPR char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
// The id hosts used before CLAP 1.2; the interface is the same.
static const CLAP_CONSTEXPR char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

enum clap_preset_discovery_location_kind {
  CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,    // a file or a directory
  CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,  // inside the plugin itself: location is null
};

enum clap_preset_discovery_flags {
  CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
  CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
  CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
  CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

// Filled by the provider in get_metadata, one preset after another.
typedef struct clap_preset_discovery_metadata_receiver {
  void *receiver_data;
  void(CLAP_ABI *on_error)(const struct clap_preset_discovery_metadata_receiver *receiver, int32_t os_error,
                           const char *error_message);
  // Starts a preset; false: the provider stops calling this receiver.
  bool(CLAP_ABI *begin_preset)(const struct clap_preset_discovery_metadata_receiver *receiver, const char *name,
                               const char *load_key);
  void(CLAP_ABI *add_plugin_id)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                const clap_universal_plugin_id_t *plugin_id);
  void(CLAP_ABI *set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                   const char *soundpack_id);
  void(CLAP_ABI *set_flags)(const struct clap_preset_discovery_metadata_receiver *receiver, uint32_t flags);
  void(CLAP_ABI *add_creator)(const struct clap_preset_discovery_metadata_receiver *receiver, const char *creator);
  void(CLAP_ABI *set_description)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                  const char *description);
  void(CLAP_ABI *set_timestamps)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                 clap_timestamp creation_time, clap_timestamp modification_time);
  void(CLAP_ABI *add_feature)(const struct clap_preset_discovery_metadata_receiver *receiver, const char *feature);
  void(CLAP_ABI *add_extra_info)(const struct clap_preset_discovery_metadata_receiver *receiver, const char *key,
                                 const char *value);
} clap_preset_discovery_metadata_receiver_t;

typedef struct clap_preset_discovery_filetype {
  const char *name;
  const char *description;     // may be null
  const char *file_extension;  // without the dot; "" or null: any file
} clap_preset_discovery_filetype_t;

typedef struct clap_preset_discovery_location {
  uint32_t flags;        // clap_preset_discovery_flags
  const char *name;      // shown to the user
  uint32_t kind;         // clap_preset_discovery_location_kind
  const char *location;  // the path for FILE, null for PLUGIN
} clap_preset_discovery_location_t;

typedef struct clap_preset_discovery_soundpack {
  uint64_t flags;
  const char *id;
  const char *name;
  const char *description;
  const char *homepage_url;
  const char *vendor;
  const char *image_path;
  clap_timestamp release_timestamp;
} clap_preset_discovery_soundpack_t;

typedef struct clap_preset_discovery_provider_descriptor {
  clap_version_t clap_version;
  const char *id;
  const char *name;
  const char *vendor;  // may be null
} clap_preset_discovery_provider_descriptor_t;

typedef struct clap_preset_discovery_provider {
  const clap_preset_discovery_provider_descriptor_t *desc;
  void *provider_data;
  // Declares the filetypes, locations and soundpacks to the indexer.
  bool(CLAP_ABI *init)(const struct clap_preset_discovery_provider *provider);
  void(CLAP_ABI *destroy)(const struct clap_preset_discovery_provider *provider);
  // The presets of one declared location, into the receiver.
  bool(CLAP_ABI *get_metadata)(const struct clap_preset_discovery_provider *provider, uint32_t location_kind,
                               const char *location,
                               const clap_preset_discovery_metadata_receiver_t *metadata_receiver);
  const void *(CLAP_ABI *get_extension)(const struct clap_preset_discovery_provider *provider,
                                        const char *extension_id);
} clap_preset_discovery_provider_t;

// The host's side of a provider.
typedef struct clap_preset_discovery_indexer {
  clap_version_t clap_version;
  const char *name;
  const char *vendor;   // may be null
  const char *url;      // may be null
  const char *version;  // may be null
  void *indexer_data;
  bool(CLAP_ABI *declare_filetype)(const struct clap_preset_discovery_indexer *indexer,
                                   const clap_preset_discovery_filetype_t *filetype);
  bool(CLAP_ABI *declare_location)(const struct clap_preset_discovery_indexer *indexer,
                                   const clap_preset_discovery_location_t *location);
  bool(CLAP_ABI *declare_soundpack)(const struct clap_preset_discovery_indexer *indexer,
                                    const clap_preset_discovery_soundpack_t *soundpack);
  const void *(CLAP_ABI *get_extension)(const struct clap_preset_discovery_indexer *indexer,
                                        const char *extension_id);
} clap_preset_discovery_indexer_t;

typedef struct clap_preset_discovery_factory {
  uint32_t(CLAP_ABI *count)(const struct clap_preset_discovery_factory *factory);
  const clap_preset_discovery_provider_descriptor_t *(CLAP_ABI *get_descriptor)(
      const struct clap_preset_discovery_factory *factory, uint32_t index);
  const clap_preset_discovery_provider_t *(CLAP_ABI *create)(const struct clap_preset_discovery_factory *factory,
                                                             const clap_preset_discovery_indexer_t *indexer,
                                                             const char *provider_id);
} clap_preset_discovery_factory_t;

// ---- Preset load ----------------------------------------------------------------

static const CLAP_CONSTEXPR char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
// The id hosts used before CLAP 1.2; the interface is the same.
static const CLAP_CONSTEXPR char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

typedef struct clap_plugin_preset_load {
  // Loads the preset a provider declared at (location_kind, location,
  // load_key); true on success. [main-thread]
  bool(CLAP_ABI *from_location)(const clap_plugin_t *plugin, uint32_t location_kind, const char *location,
                                const char *load_key);
} clap_plugin_preset_load_t;

typedef struct clap_host_preset_load {
  // from_location failed. [main-thread]
  void(CLAP_ABI *on_error)(const clap_host_t *host, uint32_t location_kind, const char *location,
                           const char *load_key, int32_t os_error, const char *msg);
  // The plugin loaded this preset. [main-thread]
  void(CLAP_ABI *loaded)(const clap_host_t *host, uint32_t location_kind, const char *location,
                         const char *load_key);
} clap_host_preset_load_t;

#ifdef __cplusplus
}
#endif
