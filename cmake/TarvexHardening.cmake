# The programs that ship in the Debian package are built hardened as Debian builds its own:
# fortified libc calls (optimised builds only), and a read-only relocation table bound at start.
# Sanitizer and fuzz builds bring their own instrumentation and stay as they are.
function(tarvex_hardening target)
    if(TARVEX_SANITIZE OR TARVEX_THREAD_SANITIZE OR TARVEX_FUZZ)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    if(type STREQUAL "EXECUTABLE")
        target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
endfunction()
