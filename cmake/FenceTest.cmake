# The layers' fence, tried on the real build: for each layer a one-line file is compiled with
# the very command that compiles the layer's own sources (from compile_commands.json).
#   - A probe that includes a header of the layer's own folder and one of the layer below,
#     and asserts that no header of a layer above (nor nx's insides, above nx) is visible,
#     must compile: so the command works and the checks are not passing on a broken probe.
#   - A probe that includes a header of the layer just above must fail, for want of the file.
#
#   cmake -DSOURCE_DIR=<source tree> -DBUILD_DIR=<build tree> -P FenceTest.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR BUILD_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "FenceTest: pass -D${var}=...")
    endif()
endforeach()

# Bottom to top; the shared support for tests and the benchmark stands above the program.
set(folders nx/src base physics world app support)
set(below_nx/src nx)
set(below_base nx)
set(below_physics base)
set(below_world physics)
set(below_app world)

# The first header of a folder, as the include a layer would write.
function(first_header folder out)
    file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h)
    list(SORT headers)
    list(LENGTH headers count)
    if(count EQUAL 0)
        message(FATAL_ERROR "FenceTest: no header in ${folder}/")
    endif()
    list(GET headers 0 first)
    set(${out} ${first} PARENT_SCOPE)
endfunction()

file(READ ${BUILD_DIR}/compile_commands.json commands)
string(JSON entries LENGTH "${commands}")
math(EXPR last "${entries} - 1")

# The command and its folder for the first source file of `folder` (not a main.cpp, which
# belongs to a program on top of the layer).
function(layer_command folder out_args out_dir)
    foreach(i RANGE ${last})
        string(JSON file GET "${commands}" ${i} file)
        get_filename_component(file_dir ${file} DIRECTORY)
        get_filename_component(name ${file} NAME)
        if(NOT file_dir STREQUAL "${SOURCE_DIR}/${folder}" OR name STREQUAL "main.cpp")
            continue()
        endif()
        string(JSON command ERROR_VARIABLE no_command GET "${commands}" ${i} command)
        if(no_command)
            message(FATAL_ERROR "FenceTest: compile_commands.json has no command for ${file}")
        endif()
        string(JSON directory GET "${commands}" ${i} directory)
        separate_arguments(args UNIX_COMMAND "${command}")
        set(${out_args} "${args}" PARENT_SCOPE)
        set(${out_dir} ${directory} PARENT_SCOPE)
        set(source ${file} PARENT_SCOPE)
        return()
    endforeach()
    message(FATAL_ERROR "FenceTest: no compile command for a source of ${folder}/")
endfunction()

# Compiles `probe` with the layer's command in place of its source, syntax only.
function(compile_probe args directory source probe out_result out_output)
    set(probe_args)
    set(skip_next FALSE)
    foreach(arg IN LISTS args)
        if(skip_next)
            set(skip_next FALSE)
        elseif(arg STREQUAL "-o" OR arg STREQUAL "-MF" OR arg STREQUAL "-MT" OR
               arg STREQUAL "-MQ")
            set(skip_next TRUE)
        elseif(arg STREQUAL "-MD" OR arg STREQUAL "-MMD")
        elseif(arg STREQUAL source)
            list(APPEND probe_args ${probe})
        else()
            list(APPEND probe_args ${arg})
        endif()
    endforeach()
    execute_process(COMMAND ${probe_args} -fsyntax-only WORKING_DIRECTORY ${directory}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out_result} ${result} PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(probe_dir ${BUILD_DIR}/fence)
file(REMOVE_RECURSE ${probe_dir})
file(MAKE_DIRECTORY ${probe_dir})
first_header(nx/src nx_inside)
set(failures 0)
list(LENGTH folders layer_count)
math(EXPR top "${layer_count} - 2")
foreach(index RANGE ${top})
    list(GET folders ${index} folder)
    string(REPLACE "/" "_" tag ${folder})
    layer_command(${folder} args directory)
    first_header(${folder} own)
    if(below_${folder} STREQUAL "nx")
        set(below nx/NxPhysics.h)
    else()
        first_header(${below_${folder}} below)
    endif()

    # Every header above must be invisible; the layer's own and the one below must compile.
    set(hidden)
    math(EXPR above_index "${index} + 1")
    if(above_index LESS_EQUAL top)
        foreach(upper_index RANGE ${above_index} ${top})
            list(GET folders ${upper_index} upper)
            first_header(${upper} header)
            list(APPEND hidden ${header})
        endforeach()
    endif()
    list(GET folders -1 topmost)
    first_header(${topmost} header)
    list(APPEND hidden ${header})
    if(NOT folder STREQUAL "nx/src")
        list(APPEND hidden ${nx_inside})
    endif()
    set(text "#include \"${own}\"\n#include \"${below}\"\n")
    foreach(header IN LISTS hidden)
        string(APPEND text "#if __has_include(\"${header}\")\n"
                           "#error \"${folder} sees ${header}\"\n#endif\n")
    endforeach()
    file(WRITE ${probe_dir}/${tag}_fenced.cpp "${text}")
    compile_probe("${args}" ${directory} ${source} ${probe_dir}/${tag}_fenced.cpp result output)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "${folder}: its own and lower headers must compile, and nothing "
                           "above be visible:\n${output}")
        math(EXPR failures "${failures} + 1")
    endif()

    # The include right above, for real.
    list(GET hidden 0 upward)
    file(WRITE ${probe_dir}/${tag}_upward.cpp "#include \"${upward}\"\n")
    compile_probe("${args}" ${directory} ${source} ${probe_dir}/${tag}_upward.cpp result output)
    if(result EQUAL 0 OR NOT output MATCHES "No such file|file not found")
        message(SEND_ERROR "${folder}: including ${upward} must fail for want of the file; "
                           "it gave (exit ${result}):\n${output}")
        math(EXPR failures "${failures} + 1")
    else()
        message(STATUS "${folder}: sees ${own} and ${below}; ${upward} does not compile")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "FenceTest: ${failures} check(s) failed")
endif()
