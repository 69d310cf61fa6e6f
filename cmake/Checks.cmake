# The checking configurations chosen by MARBLE_SANITIZER and MARBLE_FUZZ: their compiler flags,
# which folders build their tests, and MarbleFuzzer, which only the fuzzing configuration has.

set(MarbleCheckFlags "")
if(MARBLE_SANITIZER STREQUAL "address")
    # No recovery: the first report fails the run.
    set(MarbleCheckFlags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(MARBLE_SANITIZER STREQUAL "thread")
    set(MarbleCheckFlags -fsanitize=thread)
elseif(NOT MARBLE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "MARBLE_SANITIZER is address, thread or empty, not '${MARBLE_SANITIZER}'")
endif()

if(MARBLE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "MARBLE_FUZZ needs clang's libFuzzer: -DCMAKE_CXX_COMPILER=clang++")
    endif()
    if(NOT MARBLE_SANITIZER STREQUAL "")
        message(FATAL_ERROR "MARBLE_FUZZ brings AddressSanitizer and UBSan; leave MARBLE_SANITIZER empty")
    endif()
    # Coverage for the fuzzer in every library; a fault it provokes stops the run at once.
    set(MarbleCheckFlags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
endif()

if(MarbleCheckFlags)
    # Frame pointers give whole stacks in every report.
    list(APPEND MarbleCheckFlags -fno-omit-frame-pointer)
    add_compile_options(${MarbleCheckFlags})
    add_link_options(${MarbleCheckFlags})
endif()

# MarbleBuildsTests(<folder> <result>): whether this configuration builds and runs the folder's
# tests. The fuzzing one has none, and ThreadSanitizer runs only MarbleThreadedFolders'.
function(MarbleBuildsTests Folder Result)
    set(Builds ON)
    if(MARBLE_FUZZ OR (MARBLE_SANITIZER STREQUAL "thread" AND NOT Folder IN_LIST MarbleThreadedFolders))
        set(Builds OFF)
    endif()
    set(${Result} ${Builds} PARENT_SCOPE)
endfunction()

# Adds one folder of the project. A folder whose tests this configuration leaves out stays out of
# "all"; its library builds when another folder needs it.
function(MarbleAddFolder Folder)
    MarbleBuildsTests(${Folder} Builds)
    if(Builds)
        add_subdirectory(${Folder})
    else()
        add_subdirectory(${Folder} EXCLUDE_FROM_ALL)
    endif()
endfunction()

if(NOT MARBLE_FUZZ)
    return()
endif()

# Every target also goes into this list, one "<name> <executable> <corpus> [<option> ...]" a line
# (its dictionary and memory limit as libFuzzer options), for scripts/fuzz.sh.
set(MarbleFuzzList ${PROJECT_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${MarbleFuzzList} "")
set(MarbleFuzzNewInputs ${PROJECT_BINARY_DIR}/fuzz-corpus)
set(MarbleFuzzArtifacts ${PROJECT_BINARY_DIR}/fuzz-artifacts)
file(MAKE_DIRECTORY ${MarbleFuzzArtifacts})

# MarbleFuzzer(<Name> SOURCES <files> LIBS <libraries> CORPUS <folder> [DICT <file>]
#              [MEMORY_MB <megabytes>]): the fuzz
# target <Name>Fuzz, and a test "fuzz.<Name>" (label "fuzz") that runs it over the checked-in
# corpus and MARBLE_FUZZ_RUNS inputs more, with a fixed seed. New inputs go to
# <build>/fuzz-corpus/<Name>, never into the checked-in corpus; a crash leaves its input in
# <build>/fuzz-artifacts. MEMORY_MB makes a run that takes more memory than that (in all, or in
# one allocation) a failure too. Folders call it only where it exists: if(COMMAND MarbleFuzzer).
function(MarbleFuzzer Name)
    cmake_parse_arguments(ARG "" "CORPUS;DICT;MEMORY_MB" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES OR NOT ARG_CORPUS)
        message(FATAL_ERROR "MarbleFuzzer(${Name}) needs SOURCES and CORPUS")
    endif()
    string(REGEX REPLACE "Fuzz$" "" Name ${Name}) # RenderOptions and RenderOptionsFuzz alike
    set(Target ${Name}Fuzz)
    add_executable(${Target} ${ARG_SOURCES})
    target_link_libraries(${Target} PRIVATE ${ARG_LIBS})
    target_link_options(${Target} PRIVATE -fsanitize=fuzzer)
    # Built even where the folder's other targets are not.
    set_target_properties(${Target} PROPERTIES EXCLUDE_FROM_ALL OFF)

    get_filename_component(Corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(NewInputs ${MarbleFuzzNewInputs}/${Name})
    file(MAKE_DIRECTORY ${NewInputs})
    set(Options -seed=1 -runs=${MARBLE_FUZZ_RUNS} -timeout=10 -print_final_stats=1
                -artifact_prefix=${MarbleFuzzArtifacts}/${Name}-)
    set(Line "${Name} ${CMAKE_CURRENT_BINARY_DIR}/${Target} ${Corpus}")
    if(ARG_DICT)
        get_filename_component(Dict ${ARG_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND Options -dict=${Dict})
        string(APPEND Line " -dict=${Dict}")
    endif()
    if(ARG_MEMORY_MB)
        list(APPEND Options -rss_limit_mb=${ARG_MEMORY_MB} -malloc_limit_mb=${ARG_MEMORY_MB})
        string(APPEND Line " -rss_limit_mb=${ARG_MEMORY_MB} -malloc_limit_mb=${ARG_MEMORY_MB}")
    endif()
    add_test(NAME fuzz.${Name} COMMAND ${Target} ${Options} ${NewInputs} ${Corpus})
    set_tests_properties(fuzz.${Name} PROPERTIES LABELS fuzz)
    file(APPEND ${MarbleFuzzList} "${Line}\n")
endfunction()
