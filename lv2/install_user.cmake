# Copies the built bundle into the user's LV2 directory: $LV2_USER_DIR when
# set, else ~/.lv2. Run by the target lv2-install-user with BUNDLE set.
if(DEFINED ENV{LV2_USER_DIR} AND NOT "$ENV{LV2_USER_DIR}" STREQUAL "")
  set(dest "$ENV{LV2_USER_DIR}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(dest "$ENV{HOME}/.lv2")
else()
  message(FATAL_ERROR "lv2-install-user: neither LV2_USER_DIR nor HOME is set")
endif()
get_filename_component(name "${BUNDLE}" NAME)
file(REMOVE_RECURSE "${dest}/${name}")
file(MAKE_DIRECTORY "${dest}")
file(COPY "${BUNDLE}" DESTINATION "${dest}")
message(STATUS "Installed ${name} into ${dest}")
