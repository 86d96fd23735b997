# JUCE's modules compiled into one static library. The modules link PRIVATE so their sources
# are built here once; their include folders and compile definitions are passed on PUBLIC.
set(TARVEX_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra juce::juce_analytics juce::juce_cryptography)

add_library(tarvex_juce STATIC)
target_link_libraries(tarvex_juce PRIVATE ${TARVEX_JUCE_MODULES})

set(TARVEX_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    DONT_SET_USING_JUCE_NAMESPACE=1
    JUCE_APPLICATION_NAME_STRING="Tarvex Software Manager"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
target_compile_definitions(tarvex_juce PUBLIC ${TARVEX_JUCE_DEFINITIONS}
    # JUCE checks at link time that every unit agrees on debug or release.
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)

# The modules' include folder is not passed on: each layer of ours reaches only the modules it
# declares (cmake/TarvexLayers.cmake).
foreach(module IN LISTS TARVEX_JUCE_MODULES)
    target_include_directories(tarvex_juce SYSTEM PRIVATE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()

pkg_check_modules(TARVEX_JUCE_SYSTEM REQUIRED IMPORTED_TARGET
    webkit2gtk-4.0 gtk+-x11-3.0 libcurl libpng libjpeg freetype2 zlib)
target_link_libraries(tarvex_juce PUBLIC PkgConfig::TARVEX_JUCE_SYSTEM Threads::Threads ${CMAKE_DL_LIBS})
# JUCE's sources must not be built with our warnings-as-errors.
target_compile_options(tarvex_juce PRIVATE -w)

# One header that brings in every module we use, as JUCE's Projucer would; only the screens and
# the application object (and tests) include it.
set(TARVEX_JUCE_HEADER_DIR ${CMAKE_BINARY_DIR}/generated)
set(TARVEX_JUCE_HEADER_TEXT "#pragma once\n")
foreach(module IN LISTS TARVEX_JUCE_MODULES)
    string(REPLACE "juce::" "" module_name ${module})
    string(APPEND TARVEX_JUCE_HEADER_TEXT "#include <${module_name}/${module_name}.h>\n")
endforeach()
file(GENERATE OUTPUT ${TARVEX_JUCE_HEADER_DIR}/JuceHeader.h CONTENT "${TARVEX_JUCE_HEADER_TEXT}")

# JUCE's own sources keep AddressSanitizer but not UndefinedBehaviorSanitizer: their reports
# (a zero-length copy from a null block, say) are JUCE's, not ours; our code, and JUCE's headers
# compiled into it, stay checked.
if(TARVEX_SANITIZE)
    target_compile_options(tarvex_juce PRIVATE -fno-sanitize=undefined)
endif()
