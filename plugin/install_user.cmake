# Copies the built plugin formats into the user's plugin folders: LV2 into
# $LV2_USER_DIR or ~/.lv2, CLAP into ~/.clap, VST3 into ~/.vst3. Run by the
# target plugin-install-user with PLUGIN_DIR set to the plugin's build
# directory.
if(NOT DEFINED ENV{HOME} OR "$ENV{HOME}" STREQUAL "")
  message(FATAL_ERROR "plugin-install-user: HOME is not set")
endif()
set(lv2_dest "$ENV{HOME}/.lv2")
if(DEFINED ENV{LV2_USER_DIR} AND NOT "$ENV{LV2_USER_DIR}" STREQUAL "")
  set(lv2_dest "$ENV{LV2_USER_DIR}")
endif()
foreach(pair "lv2/kestrafon.lv2|${lv2_dest}" "clap/kestrafon.clap|$ENV{HOME}/.clap"
             "vst3/kestrafon.vst3|$ENV{HOME}/.vst3")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 what)
  list(GET pair 1 dest)
  get_filename_component(name "${what}" NAME)
  file(REMOVE_RECURSE "${dest}/${name}")
  file(MAKE_DIRECTORY "${dest}")
  file(COPY "${PLUGIN_DIR}/${what}" DESTINATION "${dest}")
  message(STATUS "Installed ${name} into ${dest}")
endforeach()
