# Our own code builds with every warning as an error; JUCE's headers come in as system headers.
function(tarvex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
