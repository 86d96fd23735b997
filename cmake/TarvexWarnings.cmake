# Our own code builds with every warning as an error; JUCE's headers come in as system headers.
# GCC 12 reports JUCE's ListenerList iterator (a local whose address the list keeps only while
# the call runs) as a dangling pointer; that one check is a known false positive and stays off.
function(tarvex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
endfunction()

# tarvex_test_build(target [header...]): a test executable's own code is compiled without
# optimisation, whatever the build type (the code it tests keeps the build's), and the headers
# that nearly every one of its files includes are compiled once, before the rest.
function(tarvex_test_build target)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
    if(ARGN)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()
