# Our own code builds with every warning as an error; JUCE's headers come in as system headers.
# GCC 12 reports JUCE's ListenerList iterator (a local whose address the list keeps only while
# the call runs) as a dangling pointer; that one check is a known false positive and stays off.
function(tarvex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
endfunction()
