# Compiler set-up shared by every target: ccache, warnings and the sanitizer builds.
find_program(NYRA_CCACHE ccache)
if(NYRA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${NYRA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${NYRA_CCACHE})
endif()

# Frame pointers in every build: the crash handler walks the crashing stack by them (it may
# not call an unwinder), and profilers see whole stacks.
add_compile_options(-fno-omit-frame-pointer)

# Every test binary links the engine's libraries with their debug information: uncompressed,
# a main and an AddressSanitizer build take 25 GB of disk. The debug sections are compressed
# (debuggers and sanitizer reports read them as they are), and the static libraries are thin
# archives that name their object files instead of holding a second copy of them.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz NYRA_COMPRESSED_DEBUG)
if(NYRA_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
# The sanitizer builds' check data points at source locations: millions of relative relocations,
# 1.7 GB of an AddressSanitizer build's binaries, which the packed form holds in kilobytes.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" NYRA_PACKED_RELOCATIONS)
if(NYRA_PACKED_RELOCATIONS)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

if(NYRA_ASAN AND NYRA_TSAN)
  message(FATAL_ERROR "NYRA_ASAN and NYRA_TSAN cannot be combined")
endif()
if(NYRA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NYRA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings apply to our own targets only (third-party headers come in as SYSTEM).
add_library(nyra_warnings INTERFACE)
target_compile_options(nyra_warnings INTERFACE -Wall -Wextra)

# Fuzzer builds instrument every library for coverage; the targets add the libFuzzer main.
if(NYRA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
