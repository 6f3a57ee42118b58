# Reads the plug-in's identity from PluginIdentity.h into CMake variables of the same names
# (QRV7_PRODUCT_NAME, QRV7_VERSION, ...). Included before project(), which takes its name and version.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/PluginIdentity.h QRV7_IDENTITY_LINES REGEX "^#define QRV7_[A-Z_]+ \"")
foreach(line IN LISTS QRV7_IDENTITY_LINES)
    if(line MATCHES "^#define (QRV7_[A-Z_]+) \"([^\"]*)\"$")
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
endforeach()

foreach(name QRV7_PRODUCT_NAME QRV7_PLUGIN_NAME QRV7_COMPANY_NAME QRV7_COMPANY_WEBSITE QRV7_VERSION QRV7_CLAP_ID)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "${CMAKE_CURRENT_LIST_DIR}/PluginIdentity.h does not define ${name}")
    endif()
endforeach()
