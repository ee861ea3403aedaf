# GLSL shaders are compiled by glslc at build time, checked with spirv-val and embedded
# in the binary as uint32_t arrays.  nyra_add_shaders(target DIR dir [ROOMS name dir ...])
# compiles every .vert/.frag/.comp/.mesh/.task/.rgen/.rmiss/.rchit/.rahit under dir, named
# by their path below it ("debug/solid_color.vert"), and those of each renderer room's shader
# folder, named by the room's name and their path below that folder ("lighting/sky.frag").
# Rooms may share a name (the lighting techniques all name theirs "lighting"): their folders
# then form one name space, so a shader includes "rt/rt_common.glsl" from any of them as the
# program looks it up. One generated source defines one array per shader plus a lookup table.
find_program(NYRA_GLSLC glslc)
find_program(NYRA_SPIRV_VAL spirv-val)

function(nyra_add_shaders TARGET)
  cmake_parse_arguments(ARG "" "DIR" "ROOMS" ${ARGN})
  if(NOT NYRA_GLSLC)
    message(FATAL_ERROR "glslc not found: run tools/setup.sh")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(spv_files "")
  # (prefix, folder) pairs: the main folder has no prefix.
  set(folders "." ${ARG_DIR})
  list(APPEND folders ${ARG_ROOMS})
  list(LENGTH folders folder_values)
  math(EXPR last "${folder_values} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET folders ${i} prefix)
    list(GET folders ${j} dir)
    # The include path of a folder: itself first, then the other folders of its name, then the
    # main folder.
    set(includes -I ${dir})
    foreach(k RANGE 0 ${last} 2)
      math(EXPR l "${k} + 1")
      list(GET folders ${k} other_prefix)
      list(GET folders ${l} other_dir)
      if(other_prefix STREQUAL prefix AND NOT other_dir STREQUAL dir)
        list(APPEND includes -I ${other_dir})
      endif()
    endforeach()
    list(APPEND includes -I ${ARG_DIR})
    file(GLOB_RECURSE shaders CONFIGURE_DEPENDS
      ${dir}/*.vert ${dir}/*.frag ${dir}/*.comp ${dir}/*.mesh ${dir}/*.task
      ${dir}/*.rgen ${dir}/*.rmiss ${dir}/*.rchit ${dir}/*.rahit)
    foreach(shader ${shaders})
      file(RELATIVE_PATH rel ${dir} ${shader})
      if(NOT prefix STREQUAL ".")
        set(rel ${prefix}/${rel})
      endif()
      set(spv ${out_dir}/${rel}.spv)
      get_filename_component(spv_dir ${spv} DIRECTORY)
      add_custom_command(OUTPUT ${spv}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${spv_dir}
        COMMAND ${NYRA_GLSLC} --target-env=vulkan1.3 -O ${includes} -MD -MF ${spv}.d -o ${spv} ${shader}
        COMMAND ${NYRA_SPIRV_VAL} --target-env vulkan1.3 ${spv}
        DEPENDS ${shader}
        DEPFILE ${spv}.d
        COMMENT "glslc ${rel}"
        VERBATIM)
      list(APPEND spv_files ${spv})
    endforeach()
  endforeach()
  set(embedded ${out_dir}/EmbeddedShaders.cpp)
  add_custom_command(OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DOUT=${embedded} -DSPV_DIR=${out_dir} "-DFILES=${spv_files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedShaders.cmake
    DEPENDS ${spv_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedShaders.cmake
    COMMENT "Embedding shaders"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${embedded})
endfunction()
