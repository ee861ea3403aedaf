// Sprite atlas files: the reader, and the image path it joins beside the atlas.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/SpriteAtlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto atlas = nyra::ui::ParseSpriteAtlas(bytes, "UI/Atlases/fuzz.atlas.json");
    if (atlas) (void)nyra::ui::NormaliseJoinedPath(atlas->imagePath);
    (void)nyra::ui::NormaliseJoinedPath(bytes);
    return 0;
}
