# AUTOMOC rescans a target only when a file it has already seen changes, so a source added to a
# globbed list is missed by an incremental build and its header's meta-object code never gets
# made (undefined vtables at link time). Every list file configuration reads is a dependency of
# the scan: keeping the target's source list in one that changes only with the list reruns the
# scan exactly when a file comes or goes.
function(vestra_automoc_follows_sources target)
    get_target_property(sources ${target} SOURCES)
    list(JOIN sources "\n# " text)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_automoc_sources.cmake)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "# ${text}\n" @ONLY)
    include(${list_file})
endfunction()
