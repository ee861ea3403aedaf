#include "anim/AnimGraphAsset.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"

namespace nyra::anim {

namespace {

using nlohmann::json;

// NOTE: a double outside the range of the type it becomes is undefined behaviour when
// converted, so every number is held to the target's range first; a float beyond its range is
// refused and the default stays (core/ContentNumbers.h).
int64_t ToInt64(const json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    const double d = v.get<double>();
    if (std::isnan(d)) return 0;
    // 2^63 is the first double past the range; the fraction goes toward zero.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Numbers follow the JSON library's own conversions (a boolean reads as 0 or 1); text, null,
// arrays and objects are the wrong kind.
bool IsNumeric(const json& v) { return v.is_number() || v.is_boolean(); }

class Reader {
public:
    explicit Reader(const json& object) : m_Object(object) {}

    bool Text(const char* key, std::string& out) const {
        const json* v = Find(key);
        if (!v) return true;
        if (!v->is_string()) return false;
        out = v->get_ref<const std::string&>();
        return true;
    }
    bool Float(const char* key, float& out) const {
        const json* v = Find(key);
        if (!v) return true;
        if (!IsNumeric(*v)) return false;
        if (v->is_boolean()) out = v->get<bool>() ? 1.0f : 0.0f;
        else core::ContentFloat(v->get<double>(), out, key);
        return true;
    }
    bool Int(const char* key, int32_t& out) const {
        const json* v = Find(key);
        if (!v) return true;
        if (!IsNumeric(*v)) return false;
        const int64_t i = ToInt64(*v);
        out = static_cast<int32_t>(std::clamp<int64_t>(i, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
        return true;
    }
    // The low 8 bits of the integer read: 256 reads as 0, 260 as 4.
    template <typename Enum>
    bool Byte(const char* key, Enum& out) const {
        const json* v = Find(key);
        if (!v) return true;
        if (!IsNumeric(*v)) return false;
        out = static_cast<Enum>(static_cast<uint8_t>(static_cast<uint64_t>(ToInt64(*v)) & 0xFFu));
        return true;
    }
    bool Bool(const char* key, bool& out) const {
        const json* v = Find(key);
        if (!v) return true;
        if (!v->is_boolean()) return false;
        out = v->get<bool>();
        return true;
    }
    // Calls `element` with a reader of each element of the list; a key that does not hold an
    // array is ignored. False when an element is not an object or `element` refuses one.
    template <typename Fn>
    bool List(const char* key, Fn&& element) const {
        const json* v = Find(key);
        if (!v || !v->is_array()) return true;
        for (const json& item : *v) {
            if (!item.is_object() || !element(Reader(item))) return false;
        }
        return true;
    }

private:
    const json* Find(const char* key) const {
        const auto it = m_Object.find(key);
        return it == m_Object.end() ? nullptr : &*it;
    }

    const json& m_Object;
};

} // namespace

std::optional<AnimGraphAsset> ParseAnimGraph(const json& document) {
    if (!document.is_object()) return std::nullopt;
    const Reader root(document);
    AnimGraphAsset asset;
    bool ok = root.Text("entryState", asset.entryState) && root.Int("nextBTID", asset.nextBTID);
    ok = ok && root.List("params", [&](const Reader& r) {
        AnimParam& p = asset.params.emplace_back();
        return r.Text("name", p.name) && r.Byte("type", p.type) && r.Float("fdef", p.fdef) && r.Bool("bdef", p.bdef) &&
               r.Int("idef", p.idef);
    });
    ok = ok && root.List("states", [&](const Reader& r) {
        AnimState& s = asset.states.emplace_back();
        return r.Text("name", s.name) && r.Int("rootBT", s.rootBT) && r.List("transitions", [&](const Reader& tr) {
                   AnimTransition& t = s.transitions.emplace_back();
                   return tr.Text("target", t.target) && tr.Float("crossfade", t.crossfade) &&
                          tr.List("rules", [&](const Reader& rr) {
                              AnimTransitionRule& rule = t.rules.emplace_back();
                              return rr.Text("param", rule.param) && rr.Byte("op", rule.op) && rr.Float("fv", rule.fv) &&
                                     rr.Int("iv", rule.iv) && rr.Bool("bv", rule.bv);
                          });
               });
    });
    ok = ok && root.List("btNodes", [&](const Reader& r) {
        AnimBTNode& n = asset.btNodes.emplace_back();
        return r.Int("id", n.id) && r.Byte("type", n.type) && r.Text("clipPath", n.clipPath) &&
               r.Float("clipSpeed", n.clipSpeed) && r.Bool("clipLooping", n.clipLooping) &&
               r.Text("blendParam", n.blendParam) && r.List("children", [&](const Reader& cr) {
                   AnimBTChild& c = n.children.emplace_back();
                   return cr.Int("id", c.id) && cr.Float("t", c.t);
               });
    });
    if (!ok) return std::nullopt;
    return asset;
}

std::optional<AnimGraphAsset> ReadAnimGraph(std::string_view bytes) {
    std::string storage;
    const std::string_view text = core::ContentJsonText(bytes, storage);
    const json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                      /*ignore_comments=*/false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return ParseAnimGraph(document);
}

} // namespace nyra::anim
