# GLSL shaders are compiled by glslc at build time, checked with spirv-val and embedded
# in the binary as uint32_t arrays.  nyra_add_shaders(target DIR dir) compiles every
# .vert/.frag/.comp/.mesh/.task/.rgen/.rmiss/.rchit/.rahit under dir and adds a
# generated source that defines one array per shader plus a lookup table.
find_program(NYRA_GLSLC glslc)
find_program(NYRA_SPIRV_VAL spirv-val)

function(nyra_add_shaders TARGET)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  if(NOT NYRA_GLSLC)
    message(FATAL_ERROR "glslc not found: run tools/setup.sh")
  endif()
  file(GLOB_RECURSE shaders CONFIGURE_DEPENDS
    ${ARG_DIR}/*.vert ${ARG_DIR}/*.frag ${ARG_DIR}/*.comp ${ARG_DIR}/*.mesh ${ARG_DIR}/*.task
    ${ARG_DIR}/*.rgen ${ARG_DIR}/*.rmiss ${ARG_DIR}/*.rchit ${ARG_DIR}/*.rahit)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(spv_files "")
  foreach(shader ${shaders})
    file(RELATIVE_PATH rel ${ARG_DIR} ${shader})
    set(spv ${out_dir}/${rel}.spv)
    get_filename_component(spv_dir ${spv} DIRECTORY)
    add_custom_command(OUTPUT ${spv}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${spv_dir}
      COMMAND ${NYRA_GLSLC} --target-env=vulkan1.3 -O -I ${ARG_DIR} -MD -MF ${spv}.d -o ${spv} ${shader}
      COMMAND ${NYRA_SPIRV_VAL} --target-env vulkan1.3 ${spv}
      DEPENDS ${shader}
      DEPFILE ${spv}.d
      COMMENT "glslc ${rel}"
      VERBATIM)
    list(APPEND spv_files ${spv})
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
