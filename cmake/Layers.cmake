# One library per folder, each seeing only the folders below it.
#
# The layers, bottom to top: nx (its one public header) -> base -> scenes -> physics -> world
# -> app,
# with the media tools, the support that tests and the benchmark share (support/), the tests,
# the benchmark and the fuzzers on top. Every target compiles against a view of the source
# tree that holds only what it may include: a folder of symbolic links made at configure time.
# An include that runs upward names a file that is not in the view, so it is a compile error,
# not a review comment. nx itself sees only nx/ (nx/CMakeLists.txt); the test build.fence
# (cmake/FenceTest.cmake) tries an upward include from every layer.

set(CRATEFALL_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)

# The public face of nx: its header, never nx/src.
function(_cratefall_link_nx_header view)
    file(MAKE_DIRECTORY ${view}/nx)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/nx/NxPhysics.h ${view}/nx/NxPhysics.h SYMBOLIC)
endfunction()

# cratefall_view(TARGET FOLDER...): TARGET sees nx/NxPhysics.h and the named top folders.
function(cratefall_view target)
    set(view ${CRATEFALL_LAYERS_DIR}/${target})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view})
    _cratefall_link_nx_header(${view})
    foreach(folder IN LISTS ARGN)
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PRIVATE ${view})
endfunction()

# cratefall_layer(TARGET FOLDER BELOW...): a static library of FOLDER's sources that links
# the layer libraries BELOW and sees only them and itself.
function(cratefall_layer target folder)
    set(below ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${target} STATIC ${sources})
    set(folders ${folder})
    foreach(lower IN LISTS below)
        get_target_property(lower_folders ${lower} CRATEFALL_FOLDERS)
        list(APPEND folders ${lower_folders})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set_target_properties(${target} PROPERTIES CRATEFALL_FOLDERS "${folders}")
    cratefall_view(${target} ${folders})
    target_link_libraries(${target} PUBLIC ${below} nx Irrlicht::Irrlicht)
    cratefall_warnings(${target})
endfunction()
