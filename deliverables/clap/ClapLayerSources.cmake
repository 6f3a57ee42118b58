# Sources of the CLAP layer around a juce::AudioProcessor, by concern. The plug-in, the CLAP tests
# (which also wrap a probe processor with it) and the state fuzzer's sub-build include this list.
set(QRV7_CLAP_LAYER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ClapPluginInstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClapParameters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClapState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClapAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClapGui.cpp)
