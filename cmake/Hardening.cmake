# The usual hardening of programs that are installed: fortified C library calls, a stack
# protector, full RELRO with immediate binding, and position-independent executables. Set here, so
# the Debian package, built from this tree, has them too. _FORTIFY_SOURCE needs optimisation, and
# the sanitizers bring checks of their own that it would get in the way of, so the checking
# configurations and unoptimised builds go without it.

option(MARBLE_HARDENING "Build with the hardening flags below (the default, and what ships)" ON)
if(NOT MARBLE_HARDENING)
    function(MarbleHardeningTest)
    endfunction()
    return()
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE MarblePieMessage LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "The linker cannot make position-independent executables: ${MarblePieMessage}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)

set(MarbleFortified OFF)
if(NOT MarbleCheckFlags AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(MarbleFortified ON)
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()

# MarbleHardeningTest(<executables...>): a test that reads each executable as the system loads it
# and fails unless all of the above took effect.
function(MarbleHardeningTest)
    if(NOT MarbleFortified)
        return()
    endif()
    set(Files "")
    foreach(Target ${ARGN})
        list(APPEND Files $<TARGET_FILE:${Target}>)
    endforeach()
    add_test(NAME Hardening.Executables
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-hardening.sh ${Files})
endfunction()
