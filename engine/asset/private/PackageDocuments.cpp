/*
 * Holds two licence documents as raw string literals and hands them out as string views. Each view
 * points into static storage, so it stays valid for the whole run, nothing is allocated and a
 * caller can write the text out byte for byte. There is no shared state and no order of calls; the
 * one tie between the texts is that the engine licence refers to the notices by file name.
 */
#include "asset/private/PackageDocuments.h"

namespace nyra::asset {

// NOTE: keep this list in step with the libraries the executable links (cmake/NyraDependencies.cmake)
// and the font compiled into it.
std::string_view ThirdPartyNoticesText() {
    return R"(# Third-party notices

This game runs on NyraEngine, which is built with the open-source components below. The shared
libraries are not part of this folder: they come from the operating system's packages (Debian
names in brackets), whose folders `/usr/share/doc/<package>/copyright` hold each licence's full
text. Header-only libraries and the font are compiled into the executable.

| component | used for | licence | copyright |
|---|---|---|---|
| SDL 2 (libsdl2-2.0-0) | window, events, input | zlib | Sam Lantinga |
| Vulkan loader (libvulkan1) | graphics API | Apache-2.0 | The Khronos Group Inc., Valve Corporation, LunarG, Inc. |
| spdlog (libspdlog1.10) | logging | MIT | Gabi Melman |
| {fmt} (libfmt9) | text formatting | MIT | Victor Zverovich and contributors |
| GLM (compiled in) | vector and matrix maths | MIT | G-Truc Creation |
| JSON for Modern C++ (compiled in) | JSON documents | MIT | Niels Lohmann |
| stb_image, stb_truetype, stb_image_write (compiled in) | images and font baking | MIT or public domain | Sean Barrett |
| LZ4 (liblz4-1) | pak compression | BSD-2-Clause | Yann Collet |
| zlib (zlib1g) | CRC-32, compression | zlib | Jean-loup Gailly and Mark Adler |
| libsodium (libsodium23) | encrypted network transport | ISC | Frank Denis |
| OpenAL Soft (libopenal1) | audio output and mixing | LGPL-2.0-or-later | Chris Robinson and contributors |
| libsndfile (libsndfile1) | WAV, FLAC and MP3 decoding | LGPL-2.1-or-later | Erik de Castro Lopo and contributors |
| Bullet Physics (libbullet3.24) | rigid-body physics | zlib | Erwin Coumans |
| Open Asset Import Library (libassimp5) | model import | BSD-3-Clause | assimp team |
| astcenc (libastcenc3d) | ASTC texture encoding | Apache-2.0 | Arm Limited |
| cpp-httplib (libcpp-httplib0.11) | health endpoint HTTP server | MIT | Yuji Hirose |
| OpenSSL (libssl3) | cryptography used by the HTTP library | Apache-2.0 | The OpenSSL Project Authors |
| Brotli (libbrotli1) | HTTP content encoding | MIT | The Brotli Authors |
| DejaVu Sans (compiled in) | user-interface font | Bitstream Vera and DejaVu font licence | Bitstream, Inc.; DejaVu changes are in the public domain |

## The licences, in short

- **MIT**: use, copy, modify and distribute freely, keeping the copyright notice and the
  permission notice.
- **zlib**: use freely; do not misrepresent the origin; mark altered versions; keep the notice.
- **BSD-2-Clause / BSD-3-Clause**: redistribution keeps the copyright notice, the conditions and
  the disclaimer; the 3-clause form forbids using the authors' names to promote the product.
- **ISC**: use, copy, modify and distribute freely, keeping the notice.
- **Apache-2.0**: use, modify and distribute, keeping notices and stating changes; includes a
  patent licence.
- **LGPL**: OpenAL Soft and libsndfile are linked dynamically from the system's libraries and can
  be replaced by the user with versions of their own; their sources are available from Debian.
- **Bitstream Vera / DejaVu**: the font may be used, copied and embedded; it may not be sold by
  itself.

All components are provided "as is", without warranty of any kind.
)";
}

// The text names THIRD_PARTY_NOTICES.md in the same folder, so whatever writes the two documents
// has to save the notices under exactly that name, or clause 4 points at nothing.
std::string_view EngineLicenseText() {
    return R"(# NyraEngine licence

Copyright (c) Nyraware. All rights reserved.

1. You may distribute the NyraEngine runtime executable contained in this folder, unmodified,
   as part of a game or application made with NyraEngine, together with that game's content.
2. You may not distribute the runtime on its own, or sell it separately from such a game.
3. The game's own content (its project, scenes, assets and scripts) belongs to its authors and
   is not covered by this licence.
4. The open-source components the engine is built with keep their own licences; see
   THIRD_PARTY_NOTICES.md in this folder.
5. The software is provided "as is", without warranty of any kind, express or implied. In no
   event shall the authors be liable for any claim, damages or other liability arising from the
   use of the software.
)";
}

} // namespace nyra::asset
