# Third-party libraries, all from Debian's packages (tools/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(glm REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(ZLIB REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Audio: OpenAL Soft mixes and plays, libsndfile decodes WAV, FLAC and MP3.
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# Bullet in single precision (Debian also ships "bullet-float64").
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
# Lua scripts run on LuaJIT's Lua 5.1 C API (libluajit-5.1-dev).
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
# HTTP for the crash uploader. NOTE: its pkg-config flags switch features of the header on,
# so every unit that includes it takes them (the target is public wherever it is linked).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The executable's symbol table for crash fingerprints.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
find_package(SDL2 REQUIRED)
find_package(Vulkan REQUIRED)
# Source models (glTF, FBX, OBJ, ...) are imported by Assimp.
find_package(assimp REQUIRED)
# ASTC blocks of the texture cooker (libastcenc-dev).
find_package(astcenc REQUIRED CONFIG)
find_package(OpenSSL)
# HTTP server of the health endpoint. Debian builds it with OpenSSL, zlib and Brotli, and every
# unit that includes httplib.h must see the same switches: they come with the target.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(NYRA_BUILD_TESTS OR NYRA_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(NYRA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The UI font compiled into the executable (fonts-dejavu-core).
set(NYRA_UI_FONT_PATH /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH "TrueType file compiled in as the UI font")
if(NOT EXISTS ${NYRA_UI_FONT_PATH})
  message(FATAL_ERROR "UI font ${NYRA_UI_FONT_PATH} not found (install fonts-dejavu-core: tools/setup.sh)")
endif()
