# Every executable of the sanitized tree gets the compiled-in sanitizer settings.
configure_file(${CMAKE_SOURCE_DIR}/tools/sanitizers/defaults.cpp.in
    ${CMAKE_BINARY_DIR}/generated/sanitizerDefaults.cpp @ONLY)

function(kestrun_sanitizer_defaults dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/sanitizerDefaults.cpp)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        kestrun_sanitizer_defaults(${sub})
    endforeach()
endfunction()

kestrun_sanitizer_defaults(${CMAKE_SOURCE_DIR})
