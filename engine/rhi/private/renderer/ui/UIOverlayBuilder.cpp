/*
 * Turns a layer's list of UI draw commands into batches of triangles and passes them, with the
 * viewport, scissor and set changes they need, to a sink. Vertices stay in canvas units:
 * FitUICanvas chooses the canvas and its place on the display, and the viewport does the scaling.
 * Scissors are in pixels, so they are scaled, rotated and clamped here. A batch is flushed before
 * a state change that would affect it, which keeps the drawing order of the commands. The vertex
 * cursor belongs to the caller and is shared by the layers of a frame.
 */
#include "rhi/private/renderer/ui/UIOverlayBuilder.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/Log.h"
#include "rhi/Font.h"
#include "rhi/UIDrawContext.h"

namespace nyra::rhi {
namespace {

constexpr float kCanvasWidth = 1920.0f;
constexpr float kCanvasHeight = 1080.0f;
constexpr float kPi = 3.14159265358979f;

// Content coordinates are untrusted: NaN and huge values must not reach an integer cast.
int32_t TruncateToInt(float v) {
    // NaN is the one value unequal to itself. The bound of 1e9 fits in int32_t and also leaves
    // room for the subtractions in PreRotateUIScissor, which reach about -2e9 at worst.
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -1.0e9f, 1.0e9f));
}
uint32_t TruncateToSize(float v) { return static_cast<uint32_t>(std::max(TruncateToInt(v), 0)); }

// In whole canvas units, not pixels; ApplyClip does the conversion.
struct ClipRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Builds one layer. It keeps references to the context, the fit, the cursor and the sink, so all
// of them have to outlive it.
class LayerBuilder {
public:
    LayerBuilder(const UIOverlayContext& c, const UICanvasFit& fit, uint32_t& cursor, UIOverlaySink& sink)
        : m_Ctx(c), m_Fit(fit), m_Cursor(cursor), m_Sink(sink), m_Current(c.boundSet) {}

    void Run(const ui::UIDrawContext& list) {
        const std::vector<ui::UIDrawCommand>& commands = list.Commands();
        // Six vertices are one quad, the usual cost of a rectangle or image. This is only a
        // starting capacity; text and rounded rectangles need more, and the batch grows.
        m_Batch.reserve(std::min<size_t>(commands.size() * 6, m_Ctx.vertexCap));
        m_Clips.push_back({0, 0, TruncateToInt(m_Fit.canvasWidth), TruncateToInt(m_Fit.canvasHeight)});
        for (const ui::UIDrawCommand& command : commands) {
            // Nothing more of this frame can be drawn: the rest is cut.
            if (m_Cursor >= m_Ctx.vertexCap) break;
            const ui::UIDrawCommandKind kind = command.Kind();
            // Depends on the order of the enum: kinds up to Triangles are taken as those that
            // sample the font atlas. The bind may flush, so it has to come before first is read.
            if (!m_Ctx.bindless && static_cast<uint8_t>(kind) <= static_cast<uint8_t>(ui::UIDrawCommandKind::Triangles))
                BindSet(m_Ctx.fontAtlasSet);
            const size_t first = m_Batch.size();
            Emit(command);
            // Vertex writes slot 0, and the atlas slot is filled in here for what the command just
            // added. A clip command empties the batch instead, so the loop finds nothing to do.
            // Images are left out because they choose their own slot.
            if (m_Ctx.bindless && kind != ui::UIDrawCommandKind::Image)
                for (size_t i = first; i < m_Batch.size(); ++i) m_Batch[i].textureSlot = m_Ctx.fontAtlasSlot;
        }
        Flush();
    }

private:
    void Emit(const ui::UIDrawCommand& command) {
        std::visit([this](const auto& c) { EmitOne(c); }, command.payload);
    }

    void EmitOne(const ui::UIRectCommand& c) {
        Quad(c.rect.x, c.rect.y, c.rect.x + c.rect.w, c.rect.y + c.rect.h, c.color);
    }

    void EmitOne(const ui::UIRoundedRectCommand& c) {
        const float r = std::max(ui::EffectiveCornerRadius(c), 0.0f);
        const float x = c.rect.x, y = c.rect.y, w = c.rect.w, h = c.rect.h;
        // A middle column of full height, two side strips between the corners and four quarter
        // discs. The parts meet but do not overlap, so a translucent colour is not blended twice.
        // In all this takes 3 * 6 + 4 * 18 = 90 vertices.
        Quad(x + r, y, x + w - r, y + h, c.color);
        Quad(x, y + r, x + r, y + h - r, c.color);
        Quad(x + w - r, y + r, x + w, y + h - r, c.color);
        // With y pointing down, the quarter starting at pi is the top left one; 1.5 pi is top
        // right, 0 bottom right and 0.5 pi bottom left.
        Arc(x + r, y + r, r, kPi, c.color);
        Arc(x + w - r, y + r, r, 1.5f * kPi, c.color);
        Arc(x + w - r, y + h - r, r, 0.0f, c.color);
        Arc(x + r, y + h - r, r, 0.5f * kPi, c.color);
    }

    void EmitOne(const ui::UITextCommand& c) {
        const ui::Font& font = *m_Ctx.font;
        const float scale = c.size / font.pixelHeight;
        const std::string& text = c.text;
        // Each glyph quad reaches half a display pixel past its box into the empty padding
        // round it in the atlas (at most half the gap to the next glyph): a glyph narrower than
        // a pixel, such as an 'i' or a '.' in small text, covers no pixel centre otherwise and
        // is not drawn at all.
        float padTexels = 0.0f;
        // Example: at scale 0.25 and scaleX 1 the pad is 0.5 / 0.25 = 2 texels, if the glyph
        // padding allows it, and 2 * 0.25 = 0.5 canvas units, which is half a pixel. The same
        // texels widen the texture coordinates, so the glyph itself keeps its size.
        if (scale > 0.0f && m_Fit.scaleX > 0.0f && font.atlasSize > 0)
            padTexels = std::min(0.5f / (m_Fit.scaleX * scale), 0.5f * static_cast<float>(ui::Font::kGlyphPadding));
        const float pad = padTexels * scale, padUV = padTexels / static_cast<float>(std::max(font.atlasSize, 1u));
        float pen = LineStart(c, scale, 0);
        float baseline = c.position.y + scale * font.ascent;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                pen = LineStart(c, scale, i + 1);
                baseline += scale * font.lineHeight;
                continue;
            }
            const ui::FontGlyph& g = GlyphOf(font, text[i]);
            const float w = scale * g.width, h = scale * g.height;
            // Glyphs without an area, such as a blank, draw nothing but still advance the pen
            // below.
            if (w > 0.0f && h > 0.0f) {
                const float x0 = pen + scale * g.xOffset, y0 = baseline + scale * g.yOffset;
                Quad(x0 - pad, y0 - pad, x0 + w + pad, y0 + h + pad, c.color, g.uMin - padUV, g.vMin - padUV, g.uMax + padUV,
                     g.vMax + padUV);
            }
            pen += scale * g.advance;
        }
    }

    void EmitOne(const ui::UILineCommand& c) {
        const float dx = c.to.x - c.from.x, dy = c.to.y - c.from.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        // Written as a negated test so that a NaN length is rejected too. Very short lines are
        // dropped because the division by length below would be unstable or by zero.
        if (!(length >= 0.001f)) return;
        // The line's normal, scaled to half the thickness. Example: from (0, 0) to (10, 0) with
        // thickness 2 the offset is (0, 1), and the quad covers y from -1 to 1.
        const float ox = -dy / length * c.thickness * 0.5f, oy = dx / length * c.thickness * 0.5f;
        const float u = m_Ctx.font->whiteTexel[0], v = m_Ctx.font->whiteTexel[1];
        Vertex(c.from.x + ox, c.from.y + oy, u, v, c.color);
        Vertex(c.from.x - ox, c.from.y - oy, u, v, c.color);
        Vertex(c.to.x - ox, c.to.y - oy, u, v, c.color);
        Vertex(c.from.x + ox, c.from.y + oy, u, v, c.color);
        Vertex(c.to.x - ox, c.to.y - oy, u, v, c.color);
        Vertex(c.to.x + ox, c.to.y + oy, u, v, c.color);
    }

    void EmitOne(const ui::UITrianglesCommand& c) {
        // A trailing partial triangle would shift every later vertex of the batch into the
        // wrong triangle; only whole triangles are drawn.
        const size_t whole = c.points.size() / 3 * 3;
        if (whole != c.points.size()) {
            static std::atomic<bool> s_Warned{false};
            if (!s_Warned.exchange(true))
                LogRendering.Warn("UI triangle list of {} points is not whole triangles; the last {} points are skipped",
                                  c.points.size(), c.points.size() - whole);
        }
        const float u = m_Ctx.font->whiteTexel[0], v = m_Ctx.font->whiteTexel[1];
        for (size_t i = 0; i < whole; ++i) Vertex(c.points[i].x, c.points[i].y, u, v, c.color);
    }

    void EmitOne(const ui::UIImageCommand& c) {
        const float x0 = c.rect.x, y0 = c.rect.y, x1 = c.rect.x + c.rect.w, y1 = c.rect.y + c.rect.h;
        // A handle the texture table never made cannot be bound; it draws like no texture.
        const int64_t found = c.texture != 0 && m_Ctx.lookupTexture ? m_Ctx.lookupTexture(c.texture) : kUnknownUITexture;
        const bool textured = found != kUnknownUITexture;
        if (!textured) {
            if (!m_Ctx.bindless) BindSet(m_Ctx.fontAtlasSet);
            Quad(x0, y0, x1, y1, c.color); // bindless: slot 0, the white fallback texture
            return;
        }
        if (!m_Ctx.bindless) BindSet(c.texture);
        const float uMin = c.u, vMin = c.v, uMax = c.u + c.du, vMax = c.v + c.dv;
        const uint32_t slot = found >= 0 ? static_cast<uint32_t>(found) : m_Ctx.fontAtlasSlot;
        const size_t first = m_Batch.size();
        Vertex(x0, y0, uMin, vMin, c.color);
        Vertex(x1, y0, uMax, vMin, c.color);
        Vertex(x1, y1, uMax, vMax, c.color);
        Vertex(x0, y0, uMin, vMin, c.color);
        Vertex(x1, y1, uMax, vMax, c.color);
        Vertex(x0, y1, uMin, vMax, c.color);
        if (m_Ctx.bindless) {
            for (size_t i = first; i < m_Batch.size(); ++i) m_Batch[i].textureSlot = slot;
        } else {
            // Drawn at once, while the image's own set is bound.
            Flush();
        }
    }

    void EmitOne(const ui::UIPushClipCommand& c) {
        // Vertices already batched belong under the old scissor, so they have to be drawn before
        // it changes.
        Flush();
        ClipRect clip;
        if (c.replace) {
            clip = {TruncateToInt(c.rect.x), TruncateToInt(c.rect.y), TruncateToInt(c.rect.w), TruncateToInt(c.rect.h)};
        } else {
            // Intersects with the clip on top of the stack. Example: top {100, 100, 200, 200} and
            // rect {50, 150, 100, 300} give {100, 150, 50, 150}. Without overlap the size becomes
            // 0, and the clip is still pushed so that its pop finds a match.
            const ClipRect& top = m_Clips.back();
            const int64_t left = std::max<int64_t>(TruncateToInt(c.rect.x), top.x);
            const int64_t upper = std::max<int64_t>(TruncateToInt(c.rect.y), top.y);
            const int64_t right = std::min<int64_t>(int64_t(top.x) + top.w, TruncateToInt(c.rect.x + c.rect.w));
            const int64_t bottom = std::min<int64_t>(int64_t(top.y) + top.h, TruncateToInt(c.rect.y + c.rect.h));
            clip = {static_cast<int32_t>(left), static_cast<int32_t>(upper),
                    static_cast<int32_t>(std::max<int64_t>(right - left, 0)),
                    static_cast<int32_t>(std::max<int64_t>(bottom - upper, 0))};
        }
        m_Clips.push_back(clip);
        ApplyClip();
    }

    void EmitOne(const ui::UIPopClipCommand&) {
        Flush();
        // The canvas clip pushed by Run stays at the bottom, so surplus pops do no harm and back()
        // always has an element.
        if (m_Clips.size() > 1) m_Clips.pop_back();
        ApplyClip();
    }

    static const ui::FontGlyph& GlyphOf(const ui::Font& font, char byte) {
        // The cast makes bytes from 0x80 up negative on platforms where char is unsigned as well.
        // They fall outside the range and get glyph 0, so a multi-byte UTF-8 character shows one
        // such glyph for each of its bytes.
        const int index = static_cast<int>(static_cast<signed char>(byte)) - ui::Font::kFirstChar;
        return font.glyphs[index >= 0 && index < ui::Font::kGlyphCount ? static_cast<size_t>(index) : 0];
    }

    float LineStart(const ui::UITextCommand& c, float scale, size_t from) const {
        if (!c.centered) return c.position.x;
        float advance = 0.0f;
        for (size_t i = from; i < c.text.size() && c.text[i] != '\n'; ++i) advance += GlyphOf(*m_Ctx.font, c.text[i]).advance;
        return c.position.x - 0.5f * scale * advance;
    }

    void Vertex(float x, float y, float u, float v, const ui::UIColor& color) {
        m_Batch.push_back({x, y, u, v, color.r, color.g, color.b, color.a, 0});
    }

    void Quad(float x0, float y0, float x1, float y1, const ui::UIColor& color) {
        const float u = m_Ctx.font->whiteTexel[0], v = m_Ctx.font->whiteTexel[1];
        Quad(x0, y0, x1, y1, color, u, v, u, v);
    }
    void Quad(float x0, float y0, float x1, float y1, const ui::UIColor& color, float u0, float v0, float u1, float v1) {
        Vertex(x0, y0, u0, v0, color);
        Vertex(x1, y0, u1, v0, color);
        Vertex(x1, y1, u1, v1, color);
        Vertex(x0, y0, u0, v0, color);
        Vertex(x1, y1, u1, v1, color);
        Vertex(x0, y1, u0, v1, color);
    }

    void Arc(float cx, float cy, float r, float start, const ui::UIColor& color) {
        const float u = m_Ctx.font->whiteTexel[0], v = m_Ctx.font->whiteTexel[1];
        // Six steps of 15 degrees make a quarter circle, drawn as separate triangles from the
        // centre: 18 vertices.
        constexpr float step = kPi / 12.0f;
        for (int i = 0; i < 6; ++i) {
            const float a = start + step * static_cast<float>(i);
            Vertex(cx, cy, u, v, color);
            Vertex(cx + r * std::cos(a), cy + r * std::sin(a), u, v, color);
            Vertex(cx + r * std::cos(a + step), cy + r * std::sin(a + step), u, v, color);
        }
    }

    void BindSet(uint64_t set) {
        // A zero handle cannot be bound, and binding the current set again would only split the
        // batch. Otherwise the flush comes first, because the waiting vertices were made for the
        // old set.
        if (set == 0 || set == m_Current) return;
        Flush();
        m_Sink.BindSet(set);
        m_Current = set;
    }

    void Flush() {
        const size_t n = m_Batch.size();
        if (n == 0) return;
        // Example: with a cap of 100 and the cursor at 96, a batch of 6 draws 4 vertices and
        // leaves the cursor at the cap, which makes Run stop.
        const uint32_t room = m_Cursor < m_Ctx.vertexCap ? m_Ctx.vertexCap - m_Cursor : 0;
        const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, room));
        if (k > 0) {
            m_Sink.Draw(m_Batch.data(), m_Cursor, k);
            m_Cursor += k;
        }
        // Vertices past the frame's room are dropped.
        m_Batch.clear();
    }

    void ApplyClip() {
        const ClipRect& c = m_Clips.back();
        // Canvas units become display pixels by scale and offset. Example: with both scales 0.5,
        // left 0 and top 90, the clip {200, 100, 400, 300} becomes {100, 140, 200, 150}. Rotation
        // has to come before the clamp, since the framebuffer size is that of the rotated image.
        UIScissor s{TruncateToInt(static_cast<float>(c.x) * m_Fit.scaleX + m_Fit.left),
                    TruncateToInt(static_cast<float>(c.y) * m_Fit.scaleY + m_Fit.top),
                    TruncateToSize(static_cast<float>(c.w) * m_Fit.scaleX), TruncateToSize(static_cast<float>(c.h) * m_Fit.scaleY)};
        s = PreRotateUIScissor(s, m_Ctx.preRotation, m_Ctx.extentWidth, m_Ctx.extentHeight);
        m_Sink.SetScissor(ClampUIScissor(s, m_Ctx.framebufferWidth, m_Ctx.framebufferHeight));
    }

    const UIOverlayContext& m_Ctx;
    const UICanvasFit& m_Fit;
    uint32_t& m_Cursor;
    UIOverlaySink& m_Sink;
    uint64_t m_Current = 0;
    std::vector<UIVertex> m_Batch;
    std::vector<ClipRect> m_Clips;
};

} // namespace

// Mode 1 uses the display itself as the canvas, one unit to a pixel, and ignores the layer's
// rectangle. Otherwise the canvas is a fixed 1920 x 1080, fitted into the layer's rectangle, or
// into the whole display if that rectangle is not larger than 1 in both directions.
UICanvasFit FitUICanvas(const UILayer& layer, float displayWidth, float displayHeight) {
    UICanvasFit fit;
    float tx = 0, ty = 0, tw = displayWidth, th = displayHeight;
    if (layer.mode == 1) {
        fit.canvasWidth = displayWidth;
        fit.canvasHeight = displayHeight;
    } else {
        fit.canvasWidth = kCanvasWidth;
        fit.canvasHeight = kCanvasHeight;
        if (layer.width > 1.0f && layer.height > 1.0f) {
            tx = layer.x;
            ty = layer.y;
            tw = layer.width;
            th = layer.height;
        }
    }
    // The fixed ratio avoids a division by zero when the display has no height.
    const float aspect = displayHeight == 0.0f || fit.canvasHeight <= 0.0f ? 16.0f / 9.0f : fit.canvasWidth / fit.canvasHeight;
    fit.left = tx;
    fit.top = ty;
    fit.width = tw;
    fit.height = th;
    // Keeps the aspect and centres the canvas in the spare space. A 2560 x 1080 display gives
    // width 1920, left 320 and scale 1; a 960 x 720 display gives height 540, top 90 and scale
    // 0.5.
    if (tw > th * aspect) {
        fit.width = th * aspect;
        fit.left = tx + 0.5f * (tw - fit.width);
    } else {
        fit.height = tw / aspect;
        fit.top = ty + 0.5f * (th - fit.height);
    }
    fit.scaleX = fit.canvasWidth > 0.0f ? fit.width / fit.canvasWidth : 0.0f;
    fit.scaleY = fit.canvasHeight > 0.0f ? fit.height / fit.canvasHeight : 0.0f;
    return fit;
}

// width and height are the logical, unrotated extent; rotation counts quarter turns. Example in
// 1920 x 1080: {100, 50, 200, 80} becomes {950, 100, 80, 200} for 1, {1620, 950, 200, 80} for 2
// and {50, 1620, 80, 200} for 3. PreRotateUIViewport has to use the same mapping, or clips drift
// away from the content.
UIScissor PreRotateUIScissor(const UIScissor& s, uint32_t rotation, uint32_t width, uint32_t height) {
    const int32_t W = static_cast<int32_t>(width), H = static_cast<int32_t>(height);
    const int32_t w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    switch (rotation) {
    case 1: return {H - h - s.y, s.x, s.height, s.width};
    case 2: return {W - w - s.x, H - h - s.y, s.width, s.height};
    case 3: return {s.y, W - w - s.x, s.height, s.width};
    default: return s;
    }
}

Viewport PreRotateUIViewport(const Viewport& v, uint32_t rotation, uint32_t width, uint32_t height) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    Viewport r = v;
    switch (rotation) {
    case 1: r.x = H - v.height - v.y; r.y = v.x; r.width = v.height; r.height = v.width; break;
    case 2: r.x = W - v.width - v.x; r.y = H - v.height - v.y; break;
    case 3: r.x = v.y; r.y = W - v.width - v.x; r.width = v.height; r.height = v.width; break;
    default: break;
    }
    return r;
}

// Clamps the edges rather than the size, so cutting off the left side also narrows the rectangle:
// x -20 with width 100 becomes x 0 with width 80. Vulkan does not accept negative scissor offsets.
// The sums are 64-bit because offset plus size can exceed int32_t.
UIScissor ClampUIScissor(const UIScissor& s, uint32_t framebufferWidth, uint32_t framebufferHeight) {
    const int64_t x0 = std::clamp<int64_t>(s.x, 0, framebufferWidth);
    const int64_t y0 = std::clamp<int64_t>(s.y, 0, framebufferHeight);
    const int64_t x1 = std::clamp<int64_t>(int64_t(s.x) + s.width, x0, framebufferWidth);
    const int64_t y1 = std::clamp<int64_t>(int64_t(s.y) + s.height, y0, framebufferHeight);
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
}

uint32_t UIEncodeSrgb(bool hasSwapchain, RHIFormat format) {
    // An sRGB target encodes on write in hardware, so the shader must not do it as well. Other
    // swap-chain formats get 1, and without a swapchain the result is 0.
    return hasSwapchain && format != RHIFormat::RGBA8_SRGB && format != RHIFormat::BGRA8_SRGB ? 1u : 0u;
}

void BuildUIOverlay(const UILayer& layer, const UIOverlayContext& ctx, uint32_t& cursor, UIOverlaySink& sink) {
    if (!layer.context || layer.context->Empty() || !ctx.font || !ctx.font->loaded) return;
    const UICanvasFit fit = FitUICanvas(layer, ctx.displayWidth, ctx.displayHeight);
    UIPushConstants pc;
    pc.screenWidth = fit.canvasWidth;
    pc.screenHeight = fit.canvasHeight;
    pc.fontAtlasSlot = ctx.fontAtlasSlot;
    pc.preRotation = ctx.hasSwapchain ? ctx.preRotation : 0;
    pc.encodeSrgb = UIEncodeSrgb(ctx.hasSwapchain, ctx.swapchainFormat);
    sink.PushConstants(pc);

    // The builder reads its rotation from this copy, so without a swapchain its scissors stay
    // unrotated, in step with the push constants.
    UIOverlayContext c = ctx;
    if (!c.hasSwapchain) c.preRotation = 0;
    sink.SetViewport(PreRotateUIViewport({fit.left, fit.top, fit.width, fit.height, 0.0f, 1.0f}, c.preRotation,
                                         c.extentWidth, c.extentHeight));
    const UIScissor content{TruncateToInt(fit.left), TruncateToInt(fit.top), TruncateToSize(fit.width), TruncateToSize(fit.height)};
    sink.SetScissor(ClampUIScissor(PreRotateUIScissor(content, c.preRotation, c.extentWidth, c.extentHeight),
                                   c.framebufferWidth, c.framebufferHeight));

    LayerBuilder builder(c, fit, cursor, sink);
    builder.Run(*layer.context);

    // Puts viewport and scissor back to the full display, so that later drawing does not inherit
    // this layer's canvas or a clip left open by its commands.
    sink.SetViewport(PreRotateUIViewport({0.0f, 0.0f, ctx.displayWidth, ctx.displayHeight, 0.0f, 1.0f}, c.preRotation,
                                         c.extentWidth, c.extentHeight));
    const UIScissor whole{0, 0, TruncateToSize(ctx.displayWidth), TruncateToSize(ctx.displayHeight)};
    sink.SetScissor(ClampUIScissor(PreRotateUIScissor(whole, c.preRotation, c.extentWidth, c.extentHeight),
                                   c.framebufferWidth, c.framebufferHeight));
}

} // namespace nyra::rhi
