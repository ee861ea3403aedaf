// Sprite atlases (".atlas.json") and the UI image paths that name them: an ordinary texture
// path, or an atlas path, "#" and a sprite name. ResolveUIImage turns such a path into a
// texture handle for Image commands and the UV rectangle of the sprite.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nyra::ui {

struct AtlasSprite {
    int32_t x = 0, y = 0, w = 0, h = 0;
    float uMin = 0, vMin = 0, uMax = 1, vMax = 1;
};

struct SpriteAtlas {
    std::string imagePath;  // the atlas folder joined with "image", "." and ".." resolved
    uint32_t width = 0, height = 0;
    std::unordered_map<std::string, AtlasSprite> sprites;
};

// The atlas of a file's bytes; empty when they are not an atlas file (not JSON, no "sprites"
// object or "image", or a key of the wrong type). `atlasPath` places the image path.
std::optional<SpriteAtlas> ParseSpriteAtlas(std::string_view bytes, std::string_view atlasPath);

// "a/b/../c/./d" -> "a/c/d"; leading ".." parts that cannot be resolved are kept (the texture
// loader refuses them as paths out of the content root).
std::string NormaliseJoinedPath(std::string_view path);

// The process-wide cache of atlases by path, each read once through the virtual file system
// (a failed one is not retried and logs once). Any thread.
class SpriteAtlasCache {
public:
    static SpriteAtlasCache& Get();
    // The atlas, loading it on first use; null when it could not be read or parsed.
    // NOTE: the atlas is never freed, so the pointer stays valid for the process.
    const SpriteAtlas* Find(const std::string& atlasPath);

private:
    struct PathHash {
        size_t operator()(const std::string& path) const;
    };
    std::mutex m_Mutex;
    std::unordered_map<std::string, std::unique_ptr<SpriteAtlas>, PathHash> m_Atlases;
};

// Origin and size of a sprite inside its texture.
struct UIImageUV {
    float u = 0, v = 0, du = 1, dv = 1;
};

// What the image loader needs of the renderer: a texture id for a path (0 on failure) and the
// overlay's handle of an id (0 when the id names no texture).
struct UIImageTextures {
    std::function<uint32_t(const std::string& path)> load;
    std::function<uint64_t(uint32_t id)> handle;
};

// The engine's UI image loader over its texture cache (path -> texture id; each path is
// loaded once, failures included). Returns the texture's handle, or 0 when nothing loaded;
// `uv` is (0, 0, 1, 1) for a plain texture, the sprite's rectangle for an atlas sprite.
uint64_t ResolveUIImage(const std::string& path, UIImageUV& uv, std::unordered_map<std::string, uint32_t>& textureCache,
                        const UIImageTextures& textures);

} // namespace nyra::ui
