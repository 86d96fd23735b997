# tarvex_layer(NAME FOLDERS folder... [LAYERS lower...] [JUCE_MODULES module...]
#              [PRIVATE_JUCE_MODULES module...] [LIBRARIES lib...] [JUCE_HEADER] [EXCLUDE file...])
#
# One layer of the application: a static library of every .cpp in FOLDERS (and their linux/
# folders), linking the LAYERS below it. Its sources reach our headers and JUCE's modules only
# through folders of symbolic links made here, one for the layer's own folders and one for the
# JUCE modules it declares, so that an include of a higher layer's folder or of an undeclared
# module fails to compile. Both folders are passed on to the layers above; PRIVATE_JUCE_MODULES
# are for the layer's own sources only. JUCE_HEADER gives the layer <JuceHeader.h>, which brings
# in every module (the screens use it).
set(TARVEX_JUCE_MODULES_DIR /usr/share/juce/modules)

function(tarvex_link_folder link target)
    if(NOT EXISTS ${link})
        file(CREATE_LINK ${target} ${link} SYMBOLIC)
    endif()
endfunction()

function(tarvex_layer name)
    cmake_parse_arguments(LAYER "JUCE_HEADER" ""
        "FOLDERS;LAYERS;JUCE_MODULES;PRIVATE_JUCE_MODULES;LIBRARIES;EXCLUDE" ${ARGN})

    set(layer_root ${CMAKE_BINARY_DIR}/layers/${name}/include)
    set(public_modules ${CMAKE_BINARY_DIR}/layers/${name}/juce)
    set(private_modules ${CMAKE_BINARY_DIR}/layers/${name}/juce-private)
    file(MAKE_DIRECTORY ${layer_root} ${public_modules} ${private_modules})

    set(sources)
    foreach(folder IN LISTS LAYER_FOLDERS)
        tarvex_link_folder(${layer_root}/${folder} ${CMAKE_SOURCE_DIR}/${folder})
        file(GLOB folder_sources CONFIGURE_DEPENDS
            ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/linux/*.cpp)
        list(APPEND sources ${folder_sources})
    endforeach()
    foreach(excluded IN LISTS LAYER_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${excluded})
    endforeach()

    foreach(module IN LISTS LAYER_JUCE_MODULES)
        tarvex_link_folder(${public_modules}/${module} ${TARVEX_JUCE_MODULES_DIR}/${module})
    endforeach()
    foreach(module IN LISTS LAYER_PRIVATE_JUCE_MODULES)
        tarvex_link_folder(${private_modules}/${module} ${TARVEX_JUCE_MODULES_DIR}/${module})
    endforeach()

    add_library(${name} STATIC ${sources})
    tarvex_warnings(${name})
    target_include_directories(${name} PUBLIC ${layer_root})
    target_include_directories(${name} SYSTEM PUBLIC ${public_modules})
    target_include_directories(${name} SYSTEM PRIVATE ${private_modules})
    target_link_libraries(${name} PUBLIC ${LAYER_LAYERS} tarvex_juce ${LAYER_LIBRARIES})

    if(LAYER_JUCE_HEADER)
        target_include_directories(${name} PUBLIC ${TARVEX_JUCE_HEADER_DIR})
        # Every screen's source includes it, and reading it costs seconds: it is compiled once.
        target_precompile_headers(${name} PRIVATE <JuceHeader.h>)
    endif()
endfunction()
