/*
 * Turns JSON sprite atlases into texture coordinates and resolves image paths to renderer handles.
 * ResolveUIImage splits a path such as "ui/hud.atlas.json#heart" at the '#', asks the process-wide
 * SpriteAtlasCache for the atlas, then loads the atlas's image through the caller's texture cache.
 * The atlas cache reads and parses a file on first request with ParseSpriteAtlas, under a mutex,
 * and remembers failures as well as successes. Image names are relative to the atlas's folder, so
 * NormaliseJoinedPath reduces them to one spelling and sprites of one sheet share a texture.
 */
#include "ui/SpriteAtlas.h"

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"

namespace nyra::ui {
namespace {
using nlohmann::json;

constexpr std::string_view kAtlasSuffix = ".atlas.json";

// An unsigned width or height: a negative or fractional number is not an atlas file.
bool ReadUnsigned(const json& object, const char* key, uint32_t& out) {
    const auto it = object.find(key);
    // An absent key counts as success and leaves out at its default, so callers cannot tell it
    // from a key that was given.
    if (it == object.end()) return true;
    if (!it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(it->get<uint64_t>());
    return true;
}

bool ReadInteger(const json& object, const char* key, int32_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // A value written as 3.0 is stored as a float and is refused, even though it is whole.
    if (!it->is_number_integer()) return false;
    const int64_t value = it->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}
} // namespace

// "ui/atlas/../img/./hud.png" becomes "ui/img/hud.png", and "a/../../b" becomes "../b". Empty
// parts are dropped, so a leading or doubled slash disappears.
std::string NormaliseJoinedPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t kept = 0;  // parts that a ".." may remove (not leading "..")
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == ".." && kept > 0) {
            // A ".." is stored only while kept is 0, so stored ones sit at the front and the last
            // part here is a real name.
            parts.pop_back();
            --kept;
        } else {
            parts.push_back(part);
            if (part != "..") ++kept;
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::optional<SpriteAtlas> ParseSpriteAtlas(std::string_view bytes, std::string_view atlasPath) {
    std::string storage;
    const std::string_view text = core::ContentJsonText(bytes, storage);
    // With exceptions turned off, malformed text gives a discarded value, which the is_object test
    // then rejects.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (!root.is_object()) return std::nullopt;
    const auto sprites = root.find("sprites");
    const auto image = root.find("image");
    if (sprites == root.end() || image == root.end() || !sprites->is_object() || !image->is_string()) return std::nullopt;
    SpriteAtlas atlas;
    if (!ReadUnsigned(root, "width", atlas.width) || !ReadUnsigned(root, "height", atlas.height)) return std::nullopt;
    const size_t slash = atlasPath.find_last_of("/\\");
    const std::string folder = slash == std::string_view::npos ? std::string() : std::string(atlasPath.substr(0, slash + 1));
    atlas.imagePath = NormaliseJoinedPath(folder + image->get<std::string>());
    for (const auto& [name, value] : sprites->items()) {
        // An entry that is not an object is skipped, while a bad number inside one rejects the
        // whole atlas.
        if (!value.is_object()) continue;
        AtlasSprite sprite;
        if (!ReadInteger(value, "x", sprite.x) || !ReadInteger(value, "y", sprite.y) || !ReadInteger(value, "w", sprite.w) ||
            !ReadInteger(value, "h", sprite.h))
            return std::nullopt;
        const auto uv = value.find("uv");
        if (uv != value.end() && uv->is_array() && uv->size() == 4) {
            float corners[4];
            for (size_t i = 0; i < 4; ++i) {
                // A number beyond the float range is as unreadable as one of the wrong kind.
                if (!(*uv)[i].is_number() || !core::ContentFloat((*uv)[i].get<double>(), corners[i], "uv"))
                    return std::nullopt;
            }
            sprite.uMin = corners[0];
            sprite.vMin = corners[1];
            sprite.uMax = corners[2];
            sprite.vMax = corners[3];
        } else if (atlas.width != 0 && atlas.height != 0) {
            // Pixels become fractions of the sheet: x 64 and w 32 in a 256-wide atlas give uMin
            // 0.25 and uMax 0.375. Without a four-element uv array or both sizes, the sprite keeps
            // its default coordinates.
            const auto w = static_cast<float>(atlas.width), h = static_cast<float>(atlas.height);
            sprite.uMin = static_cast<float>(sprite.x) / w;
            sprite.vMin = static_cast<float>(sprite.y) / h;
            // The sum is taken in 64 bits because x + w can exceed the int32_t range.
            sprite.uMax = static_cast<float>(sprite.x + static_cast<int64_t>(sprite.w)) / w;
            sprite.vMax = static_cast<float>(sprite.y + static_cast<int64_t>(sprite.h)) / h;
        }
        atlas.sprites[name] = sprite;
    }
    return atlas;
}

size_t SpriteAtlasCache::PathHash::operator()(const std::string& path) const {
    // 64-bit FNV-1a: xor the byte in, then multiply. Going through unsigned char keeps bytes above
    // 127 from being sign-extended into the upper bits.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

SpriteAtlasCache& SpriteAtlasCache::Get() {
    static SpriteAtlasCache cache;
    return cache;
}

const SpriteAtlas* SpriteAtlasCache::Find(const std::string& atlasPath) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Atlases.find(atlasPath);
    if (found != m_Atlases.end()) return found->second.get();
    // The empty entry goes in before the read, so a failed atlas stays as a null pointer and later
    // calls return it at once, without another read or warning.
    std::unique_ptr<SpriteAtlas>& entry = m_Atlases[atlasPath];
    const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(atlasPath);
    if (!bytes) {
        LogAsset.Warn("Texture atlas {}: {}", atlasPath, "not found");
        return nullptr;
    }
    std::optional<SpriteAtlas> atlas =
        ParseSpriteAtlas({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, atlasPath);
    if (!atlas) {
        LogAsset.Warn("Texture atlas {}: {}", atlasPath, "not an atlas file");
        return nullptr;
    }
    entry = std::make_unique<SpriteAtlas>(std::move(*atlas));
    // The unique_ptr keeps the atlas at one address while the map grows, so the pointer can be
    // used after the lock is released.
    return entry.get();
}

uint64_t ResolveUIImage(const std::string& path, UIImageUV& uv, std::unordered_map<std::string, uint32_t>& textureCache,
                        const UIImageTextures& textures) {
    uv = {};
    std::string key = path;
    const size_t hash = path.find('#');
    if (hash != std::string::npos) {
        const std::string atlasPath = path.substr(0, hash);
        const std::string spriteName = path.substr(hash + 1);
        const bool isAtlas = atlasPath.size() >= kAtlasSuffix.size() &&
                             atlasPath.compare(atlasPath.size() - kAtlasSuffix.size(), kAtlasSuffix.size(), kAtlasSuffix) == 0;
        // A path with a '#' but without the atlas suffix or a sprite name keeps its full text as
        // the texture key.
        if (isAtlas && !spriteName.empty()) {
            const SpriteAtlas* atlas = SpriteAtlasCache::Get().Find(atlasPath);
            if (!atlas) return 0;
            const auto sprite = atlas->sprites.find(spriteName);
            if (sprite == atlas->sprites.end()) return 0;
            key = atlas->imagePath;
            const AtlasSprite& s = sprite->second;
            // Corners become origin and size: u from 0.25 to 0.375 is passed on as origin 0.25 and
            // extent 0.125.
            uv = {s.uMin, s.vMin, s.uMax - s.uMin, s.vMax - s.vMin};
        }
    }
    auto cached = textureCache.find(key);
    if (cached == textureCache.end()) {
        // A failed load is stored as id 0 too, so the path is not tried again while it stays in
        // the cache.
        const uint32_t id = textures.load ? textures.load(key) : 0u;
        cached = textureCache.emplace(key, id).first;
    }
    const uint32_t id = cached->second;
    if (id == 0 || !textures.handle) return 0;
    return textures.handle(id);
}

} // namespace nyra::ui
