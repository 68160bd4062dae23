target_sources(kestrafon_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/value_text.cpp)
