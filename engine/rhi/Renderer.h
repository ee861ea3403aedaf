// The one renderer: owns the GPU device, the swap chain and every GPU resource, keeps the
// mesh slots and the texture table, and draws a world each frame through BeginFrame,
// DrawScene and EndFrame. Main thread only. Held by a unique pointer; never copied or moved.
//
//   Renderer r;                       // allocates nothing on the GPU
//   if (!r.Initialize(window, w, h)) ...;
//   each frame: r.BeginFrame(); lights (GatherSceneLights) and viewMatrix/projectionMatrix;
//               r.DrawScene(world, proj * view, cameraPos, kNullEntity); r.EndFrame();
//   r.Shutdown();
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/GpuParticles.h"
#include "rhi/LineSegment.h"
#include "rhi/MeshData.h"
#include "rhi/Meshlets.h"
#include "rhi/PathTracerSettings.h"
#include "rhi/PointCloud.h"
#include "rhi/RHITypes.h"
#include "rhi/SceneLighting.h"
#include "rhi/Texture.h"
#include "rhi/TextureLoader.h"
#include "rhi/UILayer.h"
#include "world/EntityID.h"

struct VkDescriptorSet_T;
struct VkImageView_T;
struct VkCommandBuffer_T;
struct VkPipelineLayout_T;
struct VkPipeline_T;

namespace nyra::core {
class PlatformWindow;
class World;
}

namespace nyra {
struct Transform;
struct MeshComponent;
}

namespace nyra::ui {
class Font;
}

namespace nyra::rhi {

class IRHIBuffer;
class IRHIShader;
class IRHIPipeline;
class RendererCommandHost;
class GpuProfile;
class RVTResidency;
class FluidSurface;
struct DecalInstance;
struct LandscapeMesh;
struct RVTPageRequest;
struct ParticlePool;
struct RTPushData;
struct RTTraceFeature;
struct GpuImage;
struct CompositePC;
struct ShaderBindingTable;
struct VFXInstanceState;
struct VFXSystem;

class Renderer : public SceneLighting {
public:
    Renderer();
    // Shutdown when still initialised, then the device.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // ---- Before Initialize -------------------------------------------------------------------
    // Cascade size rounded to a power of two 256..4096; refused with a warning after Initialize.
    void SetShadowMapResolution(uint32_t size);
    void SetLiteSceneShader(bool lite) { sceneLiteShader = lite; }
    void SetLocalShadowResolutions(uint32_t spotTile, uint32_t pointFace);
    void SetRVTAtlasSize(uint32_t size);
    uint32_t RVTAtlasSize() const { return rvtAtlasSize; }
    // A mobile tier: the virtual shadow map is a 16 x 16 placeholder and r.vsm refuses to switch on.
    void DisableVSMAtlas() { noVSMAtlas = vsmUnavailable = true; }
    // On a device that draws on the processor the virtual shadow map's atlas is one allocation
    // (binding and drawing its sparse pages costs such a device seconds a frame); false keeps
    // the sparse atlas there too. Devices with their own memory always get the sparse atlas
    // when they have sparse residency.
    void SetSingleVSMAtlasOnSoftwareDevice(bool single) { singleVSMAtlasOnSoftwareDevice = single; }
    void UseSingleMeshSDF() { singleMeshSDF = true; }
    // Vulkan validation layer (also on with "--vulkan-validation").
    void SetValidation(bool enable) { validation = enable; }
    // A device without descriptor indexing, so that the scene is drawn by the legacy shaders
    // (for tests on devices that have it).
    void DisableDescriptorIndexing() { noDescriptorIndexing = true; }
    // A device without ray tracing (acceleration structures and ray-tracing pipelines), so that
    // nothing is traced; every other capability stays. For tests of other features.
    void DisableRayTracing() { noRayTracing = true; }
    // Starts without the BRDF table and the reflection probes (their bindings keep their
    // placeholders), so that a benchmark can weigh the start-up they cost.
    void SkipImageBasedLightingBake() { bakeImageBasedLighting = false; }

    // Registers every r.* command this renderer has without creating a device, as Initialize
    // would; for tools and tests that drive the commands on their own.
    void RegisterCommandsWithoutDevice();

    // ---- Lifecycle ---------------------------------------------------------------------------
    // Builds every GPU resource for the window's swap chain. False (with one Error line naming
    // what failed) leaves the renderer unusable; the destructor still releases what was made.
    bool Initialize(const core::PlatformWindow& window, uint32_t width, uint32_t height);
    // Releases every GPU resource except the device; nothing unless initialised.
    void Shutdown();
    // Rebuilds the swap chain and every size-dependent target; 0 in either size does nothing.
    void Resize(uint32_t width, uint32_t height);
    // Makes the display size follow the swap chain's extent.
    void UpdateDisplaySize();

    // ---- Frame -------------------------------------------------------------------------------
    // Waits for the frame slot, acquires an image and opens the scene rendering. Leaves no
    // frame in progress when no image could be acquired or the slot is still in flight.
    void BeginFrame();
    // Records the scene. viewProjection is the un-jittered camera matrix; highlight an entity
    // drawn with a highlight shell (generation 0: none). Nothing without a frame in progress.
    // The world's reflection probes and meshes are read again by the probe capture of a later
    // BeginFrame, so the world must live until the next DrawScene.
    void DrawScene(core::World& world, const glm::mat4& viewProjection, const glm::vec3& cameraPosition,
                   EntityID highlight);
    // Composites to the swap-chain image, submits and presents. A failed submit is not presented.
    void EndFrame();
    bool IsFrameInProgress() const { return frameInProgress; }
    // Restarts every temporal history: the next frame's TAA resolve shows the current frame
    // alone and the jitter sequence starts again from its first entry.
    void ResetTemporalAccumulation();
    // Turns the sun's azimuth by sunSpinSpeed degrees for each second since the last call;
    // the first call after the spin starts only records `now`. The scene constants call it
    // every frame with the steady clock.
    void AdvanceSunSpin(std::chrono::steady_clock::time_point now);
    // How the last DrawScene recorded its static instances: one multi-draw indirect call, or
    // one indirect draw per mesh slot that has instances.
    struct StaticDrawStats {
        uint32_t instances = 0;
        uint32_t multiDrawCalls = 0;
        uint32_t perSlotDrawCalls = 0;
        bool gpuCulled = false; // the instances were culled by the GPU cull pass
    };
    const StaticDrawStats& GetStaticDrawStats() const { return staticDrawStats; }
    // FramePass bits (FramePlan.h) of the passes the last DrawScene let run: those whose output
    // something of the frame read. Every bit before the first frame.
    uint32_t GetFramePasses() const { return framePasses; }
    // The divisor the GI and reflection traces run at against the render size (1, 2 or 4) by
    // r.rt.resolution and the render scale; the traced images follow it at the next resize.
    uint32_t RTTraceDivisor() const;
    // True when the device draws on the processor (lavapipe, SwiftShader): a game picks lighter
    // settings for it. False before Initialize.
    bool IsSoftwareDevice() const;
    // True when the device runs the ray-traced effects (its ray-tracing features, not turned
    // off by --apple-caps). False before Initialize.
    bool DeviceTracesRays() const;
    // The device's name as its driver gives it ("llvmpipe (LLVM 15.0.6, 256 bits)"); "" before
    // Initialize.
    std::string GetDeviceName() const;
    // The CompositeEffect bits (post/CompositeVariant.h) of the pipeline the last composite
    // used, or of its two stages together (without the stage bits): the effects it evaluates
    // per pixel; every bit for the every-effect shader.
    uint32_t GetCompositeEffects() const { return compositeEffects; }
    // What the last frame's sky and shadow passes recorded; BeginFrame starts them at zero.
    struct LightingStats {
        uint32_t skyViewUpdates = 0;      // sky-view table recomputed (the sun turned or dimmed)
        uint32_t aerialUpdates = 0;       // aerial-perspective volume recomputed (every frame)
        uint32_t cascadesRendered = 0;    // active sun cascades drawn; 0 with the sun's shadows off
        uint32_t spotTilesRendered = 0;   // spot atlas tiles redrawn; a tile whose light is unchanged is kept
        uint32_t pointFacesRendered = 0;  // point cube faces drawn
        uint32_t shadowCasterDraws = 0;   // caster draws of all shadow passes
    };
    const LightingStats& GetLightingStats() const { return lightingStats; }
    // Seconds the lighting features' start-up phases took in the last Initialize: the
    // atmosphere tables (with their bake), the sky and shadow pipelines, the shadow maps.
    struct LightingStartup {
        double atmosphereSeconds = 0.0;
        double pipelinesSeconds = 0.0;
        double shadowMapsSeconds = 0.0;
    };
    const LightingStartup& GetLightingStartup() const { return lightingStartup; }
    // The virtual shadow map's atlas and its last pass; all zero without an atlas.
    struct VSMStats {
        bool exists = false;
        bool placeholder = false;     // 16 x 16: a mobile tier or a failed creation
        bool sparse = false;          // bound page by page
        bool singleForSoftwareDevice = false; // one allocation though the device has sparse residency
        uint32_t atlasSize = 0;
        uint32_t pagesPerTile = 0;    // 0 unless sparse
        uint32_t residentPages = 0;
        uint64_t residentBytes = 0;
        uint32_t rebinds = 0;         // residency changes since creation
        bool rendered = false;        // the last DrawScene drew the four tiles
        std::array<uint32_t, 4> drawn{}, culled{};
    };
    VSMStats GetVSMStats() const;

    // ---- Ray-traced scene and effects (renderer/raytracing/RayTracingScene.h) -----------------
    // What the ray-traced scene and its effects hold and recorded; all zero without ray tracing.
    struct RTStats {
        bool tlasReady = false;
        uint32_t instanceCount = 0;     // instances of the last BuildTLAS
        uint32_t tlasBuilds = 0;        // builds recorded since start-up
        uint32_t blasBuilds = 0;        // bottom-level structures built since start-up
        uint32_t emissiveTriangles = 0; // the last build's emissive list
        float maxDispersion = 0.0f;
        bool aoReady = false, shadowsReady = false, reflectionsReady = false, refractionReady = false;
        uint32_t aoTraces = 0, shadowTraces = 0, reflectionTraces = 0, refractionTraces = 0;
        uint32_t aoFrame = 0, shadowFrame = 0, reflectionFrame = 0, refractionFrame = 0; // frame counters
        uint32_t sbtHandleSize = 0, sbtBaseAlignment = 0;
        // The reflection trace's divisor and size (the render size at divisor 1).
        uint32_t reflectionDivisor = 1, reflectionTraceWidth = 0, reflectionTraceHeight = 0;
    };
    RTStats GetRTStats() const;
    // Copies a ray-traced image once the device is idle: the AO and shadow masks one value per
    // texel, the reflection image RGBA. False when the image does not exist. Blocks; for tests.
    enum class RTImage : uint8_t { AO, Shadows, Reflections };
    bool ReadRTImage(RTImage image, std::vector<float>& values, uint32_t& width, uint32_t& height);
    // The instance-material records (96 bytes each) of the last BuildTLAS, from the frame slot it
    // wrote. For tests.
    std::vector<uint8_t> ReadTLASMaterialRecords() const;

    // ---- Meshes ------------------------------------------------------------------------------
    // Puts a mesh into slot 0..568. False for a slot out of range or when the slot's own
    // buffers cannot be made (logged).
    bool UploadMesh(uint32_t slot, const MeshData& mesh);
    // The next runtime slot (9..568) filled with the mesh, or 0xFFFFFFFF. Tag 1 marks a dynamic
    // mesh (re-uploaded in place when its counts stay the same).
    uint32_t AllocateRuntimeMesh(const MeshData& mesh, uint8_t tag);
    void UpdateRuntimeMesh(uint32_t meshId, const MeshData& mesh);
    void GetMeshLocalBounds(uint32_t slot, glm::vec3& outMin, glm::vec3& outMax) const;
    // One non-instanced draw into the open scene rendering (ground planes, decals, VFX meshes).
    void DrawMeshSlot(uint32_t slot, const glm::mat4& model, const glm::vec4& color, int32_t textureId);
    // Draws up to 8192 segments into the open scene rendering, each as a thin box through the
    // wireframe pipeline; segments shorter than 0.001 are skipped. Nothing without a frame in
    // progress, the wireframe pipeline or the cube mesh.
    void DrawLineSegments(const LineSegment* segments, uint32_t count);
    static constexpr uint32_t kMaxLineSegmentsPerCall = 8192;

    // ---- Particles ---------------------------------------------------------------------------
    // Draws one VFX instance into the open scene rendering: beams and ribbons as line
    // segments, mesh particles as mesh-slot draws, sprites through the particle pipeline in one
    // upload and one draw. cameraRight and cameraUp are the first two rows of the view matrix;
    // origin is the instance position (the beams' start). Nothing without a frame in progress.
    void DrawVFXSystem(const VFXSystem& system, const std::vector<ParticlePool>& pools, const glm::mat4& viewProjection,
                       const glm::vec3& cameraRight, const glm::vec3& cameraUp, const glm::vec3& origin,
                       const VFXInstanceState* state);

    // ---- GPU particles -------------------------------------------------------------------------
    // The 4096-particle pool that the "Particles" step of EndFrame simulates and draws. In
    // settings mode emitter 0 is rebuilt every frame from the gpuParticle* settings; in VFX
    // mode the emitters of the last applied system stay as converted.
    GPUEmitterParams BuildGPUEmitterParams() const;
    // Writes the emitter's range of `particles` (grown to hold it).
    static void SeedGPUParticles(std::vector<GPUParticle>& particles, const GPUEmitterParams& emitter);
    // Copies up to 4096 records to the start of the pool once the frames in flight are done,
    // and waits for the copy. False without the pool's buffer or for an empty list.
    bool UploadGPUParticles(const std::vector<GPUParticle>& particles);
    // Converts the first 8 emitters of `system` (spawn positions offset by origin), seeds and
    // uploads them and enters VFX mode. False (nothing changes) without a ready pool or for
    // a system without emitters.
    bool ApplyVFXSystemToGPUParticles(const VFXSystem& system, const glm::vec3& origin);
    // The whole pool once the device is idle. False without the pool. Blocks; for tests.
    bool ReadGPUParticles(std::vector<GPUParticle>& out);
    // What the last EndFrame's "Particles" step simulated and drew (0 when it was skipped).
    struct GPUParticleStats {
        uint32_t simulated = 0;
        uint32_t drawn = 0;
    };
    const GPUParticleStats& GetGPUParticleStats() const { return gpuParticleStats; }

    // ---- Decals ------------------------------------------------------------------------------
    // The instances the next DrawScene draws as boxes (the cube mesh, faded colour) in its
    // "Decals+Debug" step; the pointer is cleared there, so a frame without a new call draws
    // no decals. The list must live until that DrawScene.
    void SetDecalInstances(const std::vector<DecalInstance>* instances) { decalInstances = instances; }

    // ---- Fluid surface -----------------------------------------------------------------------
    // The fluid-surface pipelines, initialised at the end of Initialize from the seven files
    // of the executable's "shaders" folder; not initialised without them.
    const FluidSurface& GetFluidSurface() const;
    // ---- Terrain -----------------------------------------------------------------------------
    // One landscape at a time, drawn by its own pipeline into the open scene rendering. The
    // splat map (RGBA8, one texel per grid point) blends the four layer colours; null or a zero
    // size leaves the white texture. A failed upload (logged) keeps the previous one.
    void SetTerrainSplatmap(uint32_t width, uint32_t height, const uint8_t* rgba);
    // Releases the mesh buffers and empties the virtual-texture cache and page table.
    void ClearTerrain();
    // Uploads the mesh on the first call after ClearTerrain (later calls draw those buffers
    // whatever mesh they are given) and records the draw. Nothing without a frame in progress.
    void UploadTerrainMesh(const LandscapeMesh& mesh, const glm::mat4& model);
    bool HasTerrainPipeline() const;
    // The pipeline writes the page-request feedback target (fixed when it is created).
    bool TerrainFeedbackActive() const;
    uint32_t GetTerrainIndexCount() const;
    // The r.terrain.test landscape's mesh; empty until it is built.
    const LandscapeMesh* GetTerrainTestMesh() const;
    // Decodes feedback texels into page requests for the virtual-texture cache (one batch).
    void ProcessRVTFeedback(const uint32_t* texels, uint32_t count);
    // Read-back ring slots holding a copy not yet decoded.
    uint32_t PendingRVTFeedbackCount() const;
    // One RGBA8 texel of the virtual-texture atlas (R in the low byte) once the device is idle.
    // False without an atlas or outside it. Blocks; for tests and tools.
    bool ReadRVTAtlasTexel(uint32_t x, uint32_t y, uint32_t& rgba);
    // The feedback texels of the frame slot's last copy (render-size rows, a request where the
    // top byte is not 0) once the device is idle. False without the read-back ring. Blocks;
    // for tests and tools.
    bool ReadRVTFeedback(uint32_t frameSlot, std::vector<uint32_t>& texels);

    // ---- GPU skinning ------------------------------------------------------------------------
    // Registers a mesh skinned by the compute pass: a dynamic runtime slot in the vertex
    // mega-buffer (drawn like any mesh, without vertex-stage skinning) whose positions and
    // normals the "GPUSkinning" step of BeginFrame rewrites after each bone update. Returns the
    // slot, which is also the skinned id, or 0xFFFFFFFF without the skinning pipeline or the
    // mega-buffer, with 576 meshes registered, no bones or no vertices (the caller then skins on
    // the CPU). Slots and buffers live until Shutdown.
    uint32_t RegisterSkinnedMesh(const MeshData& mesh, uint32_t boneCount);
    // Copies min(count, the mesh's bone count) column-major matrices and marks the mesh for the
    // next frame's skinning. Ids that are not registered skinned meshes are ignored.
    void UpdateSkinnedMeshBones(uint32_t meshSlot, const glm::mat4* bones, uint32_t count);
    // True once the skinning pipeline is online.
    bool HasGpuSkinning() const;
    // Copies a slot's vertex records out of the vertex mega-buffer once the device is idle.
    // False without the mega-buffer or for a slot that is not in it. Blocks; for tests and tools.
    bool ReadMeshVertices(uint32_t slot, std::vector<Vertex>& out);

    // ---- Point clouds ------------------------------------------------------------------------
    // The pass that refreshes point sets from changed vertex streams, run once per frame by the
    // face-demo step of DrawScene; without one only directly pushed points are drawn. Any time.
    void SetVertexStreamSync(VertexStreamSyncHook hook) { vertexStreamSync = std::move(hook); }
    // Point clouds drawn by the last DrawScene (one point list each).
    uint32_t GetPointCloudDrawCount() const { return pointCloudDrawCount; }

    // ---- Textures ----------------------------------------------------------------------------
    // A new texture-table entry; its id, or 0xFFFFFFFF when the texture cannot be made (logged).
    uint32_t CreateGPUTexture(const TextureDesc& desc);
    // Frees a texture CreateGPUTexture made once the device is idle; its id is not handed out
    // again and draws with it fall back to the white texture. Nothing for id 0 (the white
    // fallback) or an id that is not live.
    void DestroyGPUTexture(uint32_t id);
    // The largest side the device allows a 2D texture; the common desktop limit before start-up.
    uint32_t GetMaxTextureExtent() const;
    // Loads a cooked sibling or the source image; 0 (the white fallback) on failure. The entry
    // records the path and the colour space asked for.
    uint32_t LoadTextureFile(const std::string& path, bool srgb);
    // The 64-bit handle the UI overlay binds for Image commands (the texture's own descriptor
    // set); 0 for id 0, an id outside the table or a freed texture.
    uint64_t GetUITextureHandle(uint32_t id) const;
    // The import settings of a texture path (its ".texsettings" sidecar) that LoadTextureFile
    // applies; without a reader every texture loads with the defaults. Any time.
    void SetTextureSettingsReader(std::function<TextureLoadSettings(const std::string&)> reader);

    // ---- UI font -----------------------------------------------------------------------------
    // Replace the renderer's font with one baked from TrueType bytes (or a file read from the
    // disk) at the pixel height into an atlas of that side. False (logged by the font) leaves
    // the renderer without a font.
    bool LoadFontFromMemory(const uint8_t* data, size_t size, float pixelHeight, int atlasSize);
    bool LoadFont(const std::string& path, float pixelHeight, int atlasSize);
    // The font in use; null before a successful load and after a failed one. A load also
    // uploads the atlas and builds the UI pipeline; when either fails the renderer is left
    // without a font and draws no UI.
    const ui::Font* GetFont() const { return font.get(); }
    // True once the atlas, the UI pipeline and its vertex buffer exist.
    bool HasUIOverlay() const;
    // The lists EndFrame draws over the finished frame, in order; emptied by every EndFrame.
    std::vector<UILayer> uiLayers;

    // ---- GPU profiler ------------------------------------------------------------------------
    // Opens a timed scope on the frame being recorded; `name` must outlive the frame's
    // readback (a string literal). The scope's index, or 0xFFFFFFFF when nothing is timed (no
    // timestamps, no frame, or more than 44 scopes this frame). Scopes nest properly.
    uint32_t BeginGPUScope(const char* name);
    // Closes a scope BeginGPUScope opened; nothing for 0xFFFFFFFF.
    void EndGPUScope(uint32_t index);
    // The r.profilegpu table of the last frame read back.
    std::string FormatGPUProfile() const;

    // ---- Pre-rotation ------------------------------------------------------------------------
    // A viewport or scissor in the swap chain's unrotated frame mapped onto its pre-rotated
    // image (the depth range is kept); unchanged without a swap chain or rotation.
    Viewport PreRotateViewport(const Viewport& viewport) const;
    Rect2D PreRotateScissor(const Rect2D& scissor) const;

    // ---- Capture -----------------------------------------------------------------------------
    // Arms a PNG capture of the frame being recorded (call before EndFrame): EndFrame copies the
    // swap-chain image before presenting it. False without a device or swap chain, or when the
    // swap chain has no images.
    bool RequestSwapchainCapture(const std::string& path);
    // Finishes the capture armed for the frame just ended: waits for that frame's fence and
    // writes the PNG. False when no capture was armed, the copy failed or the file cannot be
    // written (each with its log line).
    bool CaptureSwapchainToPNG(const std::string& path);

    // ---- Atmosphere tables -------------------------------------------------------------------
    enum class AtmosphereTable : uint8_t { Transmittance, MultiScattering, SkyView, Aerial };
    // Copies a table's texels (RGBA as floats, rows in order, slices of a volume in order) once
    // the device is idle. False when the table does not exist or has not been written yet.
    // Blocks; for tests and tools.
    bool ReadAtmosphereTable(AtmosphereTable table, std::vector<float>& rgba, uint32_t& width, uint32_t& height,
                             uint32_t& depth);

    // Writes face `face` (+X, -X, +Y, -Y, +Z, -Z) of probe `probe` (below 4) as a 256 x 256 PNG,
    // Reinhard-mapped, once the device is idle. False (one Error line) without probes, for an
    // index out of range or when the file cannot be written.
    bool CaptureProbeFaceToPNG(uint32_t probe, uint32_t face, const std::string& path);
    // Captures and prefilters the probes now (BeginFrame does it when a capture is requested).
    void CaptureReflectionProbes();

    // The scene pipeline's shading: bindless (full or lite) or, without bindless texturing, the
    // legacy shaders. False before Initialize.
    bool SceneUsesBindless() const { return sceneBindless; }
    bool SceneUsesLiteShader() const { return sceneLiteShader; }
    bool HasScenePipeline() const;
    // Rebuilds the scene and wireframe pipelines once the device is idle with the lite shader
    // wanted or not (r.scene.lite). False (logged) leaves no scene pipeline: the scene draws
    // are skipped until a rebuild succeeds. Only stores the wish before Initialize.
    bool SetLiteSceneShaderAndRebuild(bool lite);

    // Copies the BRDF integration table (scale and bias per texel, rows by roughness) once the
    // device is idle. False when the table was not baked. Blocks; for tests and tools.
    bool ReadBRDFLUT(std::vector<float>& rg, uint32_t& width, uint32_t& height);

    // ---- Global illumination -----------------------------------------------------------------
    // The GI feature's state: the render-size GI image, which of the trace, the denoiser and
    // the probe volume are ready, what environment binding 7 shows and the frame counters.
    struct GIStats {
        bool imageExists = false;
        uint32_t width = 0, height = 0;   // the image binding 7 shows: the render size
        uint32_t divisor = 1;             // r.rt.resolution's divisor the trace runs at
        uint32_t traceWidth = 0, traceHeight = 0; // what is traced (and denoised)
        bool traceReady = false, denoiserReady = false, ddgiReady = false;
        bool denoisedBound = false; // binding 7 shows the filtered image
        bool stubBound = false;     // binding 7 shows the 1 x 1 black placeholder
        uint32_t frameCounter = 0, ddgiFrameCounter = 0;
        uint32_t traces = 0, ddgiUpdates = 0; // recorded since start-up
    };
    GIStats GetGIStats() const;
    // Copies one of the five probe images (RGBA floats, rows in order) once the device is idle.
    // False without DDGI. Blocks; for tests and tools.
    enum class DDGIImage : uint8_t { RayData, Irradiance, Depth, Offsets, Radiance };
    bool ReadDDGIImage(DDGIImage image, std::vector<float>& rgba, uint32_t& width, uint32_t& height);
    // Copies the image binding 7 shows (RGBA floats, rows in order) once the device is idle,
    // or with raw the unfiltered GI image (the traced one, below render resolution). False
    // without a GI image. Blocks; for tests and tools.
    bool ReadGIOutput(std::vector<float>& rgba, uint32_t& width, uint32_t& height, bool raw = false);
    // ---- Path tracer ---------------------------------------------------------------------------
    struct PathTracerStatus {
        bool ready = false;          // the trace pipeline and its set exist
        bool envCdfReady = false;    // the sky distribution can be rebuilt and sampled
        bool denoiserReady = false;
        uint32_t width = 0, height = 0; // the accumulation image; 0 without one
    };
    PathTracerStatus GetPathTracerStatus() const;

    // ---- Post chain read-back ------------------------------------------------------------------
    // The HDR target (after bloom), the motion vectors (RG), or the TAA or upscale image the
    // last EndFrame wrote, or the colour the composite's effects stage wrote, as floats (RGBA,
    // rows in order), once the device is idle. False without a device or when the last frame
    // did not write that image. Blocks; for tests.
    enum class PostImage : uint8_t { Hdr, MotionVectors, TaaOutput, UpscaleOutput, CompositeEffects };
    bool ReadPostImage(PostImage image, std::vector<float>& values, uint32_t& width, uint32_t& height);
    // Descriptor sets the post targets hold right now (TAA, bloom, motion vectors, upscale and
    // their composite input sets); a rebuild returns the old ones first, so it stays the same.
    size_t GetPostDescriptorSetCount() const;

    // ---- Static draws ----------------------------------------------------------------------------
    // Copies the visible-instance records (112 bytes each, the whole buffer) and the 569
    // indexed-indirect commands (20 bytes each) of the frame slot the last EndFrame submitted,
    // once the device is idle. False without a device or before a frame. Blocks; for tests.
    bool ReadLastStaticDraws(std::vector<uint8_t>& instanceBytes, std::vector<uint8_t>& commandBytes);

    // ---- Meshlets and the visibility buffer ------------------------------------------------------
    // The meshlets built by the last static upload of a slot; null for a slot out of range.
    const MeshletSet* GetMeshletSet(uint32_t slot) const;
    // Meshlets in the slot's GPU buffers (0 without), and whether its meshlet set was written.
    uint32_t GetMeshletCount(uint32_t slot) const;
    bool HasMeshletDescriptorSet(uint32_t slot) const;
    // The mesh-shader pipelines that exist (each false without mesh shaders).
    bool HasMeshShaderCubeDemo() const;
    bool HasMeshletVisibilityPipeline() const;
    bool HasMeshletResolvePipeline() const;
    // Copies the visibility buffer (one id per pixel, rows in order) once the device is idle.
    // False without it. Blocks; for tests and tools.
    bool ReadVisibilityBuffer(std::vector<uint32_t>& ids, uint32_t& width, uint32_t& height);
    // True when the last visibility pass drew the entity (r.meshlet.static).
    bool IsMeshletDrawn(EntityID entity) const;
    // Instances the last visibility pass drew.
    uint32_t GetMeshletInstanceCount() const;

    // ---- State the engine reads and writes -----------------------------------------------------
    uint32_t GetDisplayWidth() const { return displayWidth; }
    uint32_t GetDisplayHeight() const { return displayHeight; }
    uint32_t GetRenderWidth() const { return renderWidth; }
    uint32_t GetRenderHeight() const { return renderHeight; }
    bool IsInitialized() const { return initialized; }
    // A number no other renderer of this process carries (its address may be reused).
    uint64_t GetInstanceId() const { return instanceId; }
    uint32_t GetFrameIndex() const { return frameIndex; }
    // Vertical field of view in radians of projectionMatrix; 60 degrees when it is not a
    // perspective projection.
    float CameraFovY() const;
    // The mesh slot to draw for an entity: the level its LODGroup picks from the distance to the
    // camera of the last scene constants, the render height and CameraFovY(); meshSlot itself
    // without a group.
    uint32_t SelectLODMesh(core::World& world, EntityID entity, uint32_t meshSlot, const Transform& transform) const;

    // ---- SDF global illumination ---------------------------------------------------------------
    // The per-mesh distance volumes go to the GPU in one submission by default; per slot (one
    // submission and queue wait each) when asked before Initialize, for the start-up benchmark.
    void SetMeshSDFUploadPerSlot(bool perSlot) { meshSDFUploadPerSlot = perSlot; }
    // The SDF illumination's images: a mesh slot's 32^3 volume (R, `index` the slot), the 64^3
    // global volume (RG: distance, entity index), the probe and upsample images (RGBA) and the
    // surface-cache atlas (RGBA, all 54 layers in order, `depth` = 54). Copied as floats once
    // the device is idle; false when the image does not exist. Blocks; for tests and tools.
    enum class DfgiImage : uint8_t { MeshSDF, GlobalSDF, ProbeIrradiance, ProbeUpsample, SurfaceCache };
    bool ReadDfgiImage(DfgiImage image, uint32_t index, std::vector<float>& values, uint32_t& width, uint32_t& height,
                        uint32_t& depth);
    struct DfgiStats {
        uint64_t meshSDFBytes = 0;          // 65536 per baked slot
        uint32_t meshSDFSubmissions = 0;    // one-shot submissions of the volume upload
        bool globalReady = false, probesReady = false, upsampleReady = false, surfaceCacheReady = false,
             bakePipelineReady = false;
        uint32_t probesX = 0, probesY = 0;
        uint32_t probeFrameCounter = 0;     // gathers since creation, resize or a temporal reset
        uint32_t lastEntityCount = 0;       // entities the last global pass listed
        uint32_t surfaceCacheBakes = 0;     // bakes recorded since start-up
        uint32_t sizeSetsLive = 0;          // probe and upsample sets held now
    };
    DfgiStats GetDfgiStats() const;

    // ---- Settings (the r.* commands write them; the frame reads them) ------------------------
    bool ssaoEnabled = true;                 // r.ssao
    bool ssrEnabled = true;                  // r.ssr
    bool fogEnabled = true;                  // r.fog
    bool dofEnabled = false;                 // r.dof
    bool motionBlurEnabled = false;          // r.motionblur
    bool chromaticAberrationEnabled = false; // r.ca
    bool contactShadowsEnabled = false;      // r.contactshadows
    float dofFocusDistance = 10.0f;          // r.dof.focus, metres
    float dofFocusRange = 5.0f;              // r.dof.range, metres
    // r.cull: GPU frustum culling; turned on once the cull pipeline is online.
    bool gpuCullEnabled = false;
    // r.cull.gpumin: the fewest candidates the GPU culls; below, the CPU tests the same boxes
    // into the same buffers, which costs less than a compute pass and its barrier.
    uint32_t gpuCullMinCandidates = 1024;
    bool cullStatsEnabled = false;           // r.cullstats: the "[cull]" lines every 60th drawing frame
    uint32_t cullStatsFrameCounter = 0;
    bool compositeEasu = true;               // r.composite.easu
    bool wireframeOverlay = false;           // r.wireframe
    bool debugFrustum = false;               // r.debug.frustum
    glm::mat4 debugFrustumViewProj{0.0f};    // the view-projection captured when it turned on
    bool vrsEnabled = false;                 // r.vrs.enable
    uint32_t vrsRate = 10;                   // r.vrs.rate as a shading-rate code: 0 1x1, 5 2x2, 10 4x4
    // r.async.skinning: skinning on the dedicated async-compute queue when the device has one.
    bool asyncSkinningEnabled = false;
    uint32_t asyncSkinCheckMeshSlot = 0xFFFFFFFFu; // r.async.skinning.arm's cube; above 568: not armed
    // Demo spawners (r.face.demo, r.spotlight.test): each spawns its content once into the world.
    bool faceDemoEnabled = false;
    bool faceDemoSpawned = false;
    bool spotLightTestEnabled = false;
    bool spotLightTestSpawned = false;
    // GPU particles (r.particles.*): the single emitter of settings mode and the pool's state.
    bool gpuParticlesReady = false;               // the pool, its pipelines and buffers exist
    float gpuParticleCurlStrength = 0.0f;         // r.particles.curl
    int32_t gpuParticleShape = 0;                 // r.particles.shape: 0 point, 1 sphere, 2 box
    glm::vec3 gpuParticleEmitterSize{0.5f};       // r.particles.shape sx sy sz
    glm::vec3 gpuParticleAttractorPos{0.0f, 2.0f, -1.0f}; // r.particles.attractor
    float gpuParticleAttractorStrength = 0.0f;    // + pulls, - pushes, 0 off
    glm::vec3 gpuParticleConeAxis{0.0f, 1.0f, 0.0f};      // r.particles.cone (not normalised)
    float gpuParticleConeAngle = 1.2f;            // radians, 0..pi
    float gpuParticleSpeedMin = 3.3f;
    float gpuParticleSpeedMax = 6.4f;
    float gpuParticleStretch = 0.0f;              // r.particles.stretch
    float gpuParticleSoftRange = 0.0f;            // r.particles.soft
    int32_t gpuParticleCount = 0;                 // r.particles.gpu: particles simulated and drawn
    uint32_t gpuParticleFrame = 0;                // frame seed, reset by every seeding
    int32_t gpuEmitterCount = 0;
    bool gpuParticleVfxMode = false;
    glm::vec3 gpuParticleEmitterOrigin{0.0f, 1.0f, -1.0f};
    float gpuParticleGravity = -6.0f;
    float gpuParticleDrag = 0.1f;
    bool gpuParticleColorMode = false, gpuParticleSizeMode = false;
    glm::vec4 gpuParticleColorStart{1.0f}, gpuParticleColorEnd{1.0f};
    float gpuParticleSizeStart = 0.1f, gpuParticleSizeEnd = 0.0f;
    float gpuParticleLifetime = 0.0f;
    std::array<GPUEmitterParams, kMaxGPUEmitters> gpuEmitters{}; // what the next frame uploads
    // r.terrain.test: the procedural test landscape, built (again) when it switches on.
    bool terrainTestEnabled = false;
    bool terrainTestBuilt = false;
    // Lines drawn (and emptied) by the next DrawScene; the caller may add its own.
    std::vector<LineSegment> debugLines;

    glm::mat4 viewMatrix{1.0f};       // written before each DrawScene (left-handed, +z forward)
    glm::mat4 projectionMatrix{1.0f}; // left-handed, depth 0..1, Y flipped
    float renderScale = 1.0f;         // render size over display size, 0.25..1
    bool taaEnabled = true;           // r.taa: temporal anti-aliasing with a jittered scene
    float taaSharpness = 0.3f;        // r.taa.sharp, >= 0
    bool taaHistoryValid = false;     // cleared by r.taa and every rebuild; set by each resolve
    // Runtime virtual texturing of the terrain: the page table and page cache (created by
    // Initialize or RegisterCommandsWithoutDevice at the atlas size of SetRVTAtlasSize) and the
    // settings.
    std::unique_ptr<RVTResidency> rvt;
    bool rvtSamplingEnabled = false;  // r.rvt.enabled
    bool lightmapEnabled = false;     // r.lightmap.enabled
    uint32_t rvtStatsLogInterval = 0; // r.rvt.visualize, frames; 0 = off
    uint32_t rvtStatsFrameCounter = 0;
    // The first feedback read-back buffer's texels; null while the feedback target is absent.
    uint32_t* rvtFeedbackMapped = nullptr;
    uint32_t visibleLayerMask = 0xFFFFFFFFu;
    // SDF global illumination (r.dfgi.*, r.surfacecache.refresh).
    bool dfgiGlobalSDF = true;             // the per-frame global volume
    bool dfgiProbes = true;                // the screen-probe gather
    bool dfgiProbeTemporal = true;
    float dfgiProbeAlpha = 0.1f;           // new-sample weight, 0..1
    bool dfgiIndirect = false;             // scene diffuse from the probe upsample
    float dfgiIndirectIntensity = 1.0f;
    bool dfgiSurfaceCacheEnabled = true;   // the gather reads the atlas at hits (else the sky at the normal)
    bool surfaceCacheBakePending = true;    // the next DrawScene bakes the atlas
    bool dfgiUpsample = true;
    float dfgiUpsampleSigma = 1.0f;        // metres, at least 0.001
    int32_t dfgiSdfViz = 0;                // composite debug view, 0..575
    // Ray-traced effects (r.rt.*): each runs only when its resources are ready and its switch is
    // on; the switches read 1 on a device without ray tracing while nothing is traced.
    bool rtAOEnabled = true;              // r.rt.ao
    bool rtAOViz = false;                 // r.rt.ao.viz: the composite shows the raw AO mask
    float rtAORadius = 0.5f;              // r.rt.ao.radius, metres, >= 0.01
    bool rtReflectionsEnabled = true;     // r.rt.reflections
    float rtReflectionsMaxDistance = 100.0f; // r.rt.reflections.maxdist, >= 0.1 (refraction too)
    bool rtRefractionEnabled = false;     // r.rt.refraction: replaces the reflection trace
    float rtRefractionIor = 1.5f;         // r.rt.refraction.ior, >= 1.01
    bool rtShadowsEnabled = true;         // r.rt.shadows
    float rtShadowsMaxDistance = 1000.0f; // r.rt.shadows.maxdist, >= 0.1
    bool rtGIEnabled = true;              // r.rt.gi
    float rtGIMaxDistance = 100.0f;       // r.rt.gi.maxdist, >= 0.1 (DDGI probe rays too)
    bool rtGIDenoise = true;              // r.rt.gi.denoise
    // r.rt.resolution: the divisor of the GI and reflection traces' resolution against the
    // render size: 1 full, 2 half, 4 quarter; 0 (default) half at r.renderScale 0.75 or more,
    // full below. The scene samples the edge-aware upsample.
    uint32_t rtTraceResolution = 0;
    // r.composite.variants: the composite specialised for the effects that are on (default 1);
    // 0 runs the one shader with every effect switched by the push block.
    bool compositeVariantsEnabled = true;
    // Passes whose output nothing of the frame reads are not recorded (r.frame.skipunread); a
    // caller that reads one back itself keeps it by its FramePass bit (FramePlan.h).
    bool skipUnreadPasses = true;
    uint32_t keptFramePasses = 0;
    // Rewrites the composite binding that selects the GI image (raw or denoised); r.rt.gi.denoise
    // calls it after a change once the device is idle. Installed by the RT GI feature.
    std::function<void()> bindRTGIOutput;
    // Runs after the reflection image is recreated, for the sets of other features that sample it.
    std::function<void()> rtReflectionResized;
    // Path-tracer material overrides of the TLAS material records (-1 = off) and the built-in
    // test-texture switches (base colour, emissive, normal map, ORM).
    float ptClearcoatOverride = -1.0f, ptThinFilmOverride = -1.0f, ptAnisotropyOverride = -1.0f,
          ptSubsurfaceOverride = -1.0f, ptHairOverride = -1.0f, ptClothOverride = -1.0f, ptEyeOverride = -1.0f,
          ptDispersionOverride = -1.0f;
    bool ptAlbedoTexture = false, ptEmissiveTexture = false, ptNormalTexture = false, ptOrmTexture = false;
    // Material overrides (r.material.*): while one is on it replaces every entity's value in
    // every draw; metallic, roughness and transmission are on at 0 or more, the IOR above 0.
    float materialMetallicOverride = -1.0f;
    float materialRoughnessOverride = -1.0f;
    bool materialEmissiveOverrideEnabled = false;
    glm::vec3 materialEmissiveOverride{0.0f};
    float materialTransmissionOverride = -1.0f;
    float materialIorOverride = -1.0f;
    // Virtual shadow map (r.vsm.*): the sun through the clipmap atlas instead of the cascades,
    // which are still rendered. vsmUnavailable (a mobile tier, or a failed atlas) refuses r.vsm 1.
    bool vsmEnabled = false;
    bool vsmUnavailable = false;
    bool vsmDebug = false;            // the composite's atlas thumbnail, lower right
    bool vsmStats = false;            // "VSM cull tile0 ..." every frame
    int32_t vsmMaxTiles = 4;          // sparse caps: tiles kept resident (1..4)
    float vsmMaxDistance = 1000.0f;   // metres; tiles whose inner boundary lies beyond are evicted
    uint32_t vsmMaxPages = 256;       // pages kept per tile; the sparse atlas sets its page count
    uint32_t vsmPageGridX = 0, vsmPageGridY = 0, vsmPagesPerTile = 0; // set by a sparse atlas
    uint32_t viewMode = 0;            // 0 lit, 1 albedo + emissive, 2 normals
    glm::vec4 meshAmbient{0.0f};
    float iblDiffuse = 1.0f;
    float iblSpecular = 1.0f;
    float weatherParameter = 0.0f;    // the weather's blend2, written by the main loop each frame
    float sunSpinSpeed = 0.0f;        // r.sun.spin, degrees of azimuth a second
    bool sunSpinRunning = false;      // r.sun.spin clears it when it sets a speed
    bool skyEnabled = true;           // r.sky: the sky pass behind the scene
    float cloudCoverage = 0.0f;       // r.clouds: cloud layer coverage 0..1, 0 a clear sky
    // Mesh-shader path (commands exist only with mesh shaders).
    bool meshShaderDemoEnabled = false; // r.meshshader_demo: the mesh-shader cube at (3, 1, 0)
    bool meshletDemoEnabled = false;    // r.meshlet_demo: the visibility buffer and its resolve
    bool meshletColorize = false;       // r.meshlet.colorize: hash colour per meshlet
    bool meshletStatic = false;         // r.meshlet.static: world entities instead of the demo grid
    float pomScale = 0.0f;              // r.pom: parallax depth scale of the resolve, 0 off
    bool pomSelfShadow = false;         // r.pom.shadow
    uint32_t shadowCascadeCount = 4;  // r.shadow.cascades: active sun cascades (the pass clamps to 1..4)
    float aerialMaxDistance = 32000.0f; // r.aerial.maxdist: metres covered by the aerial volume
    float aerialDensity = 1.0f;       // r.aerial.density: scale of the aerial volume's air
    bool groundPlaneEnabled = true;   // r.ground.plane: a 100 x 100 plane at the origin
    // Reflection probes: scene specular from the probes (true) or the sky view (false); up to
    // four probes, placed by ReflectionProbe entities or by hand, captured at start-up and
    // again when they change or a capture is requested.
    bool reflectionProbesEnabled = false;
    uint32_t reflectionProbeCount = 1;
    std::array<glm::vec3, 4> reflectionProbePositions{glm::vec3(0, 2, 0), glm::vec3(0, 2, 0), glm::vec3(0, 2, 0),
                                                      glm::vec3(0, 2, 0)};
    std::array<float, 4> reflectionProbeRadii{500.0f, 500.0f, 500.0f, 500.0f};
    bool reflectionProbeGizmo = false;
    bool probeCaptureRequested = false; // the next BeginFrame captures and clears it
    bool debugGroundEnabled = false;
    bool sceneDrawsEnabled = true;
    bool multiDrawEnabled = true;
    int32_t skippedMeshSlot = -1;
    // Post chain (r.bloom*, r.fxaa, r.lensflare, r.ssr*, r.upscale, r.fog*, r.aerial).
    bool bloomEnabled = true;         // the bloom pass adds its glow into the HDR target
    float bloomIntensity = 0.6f;
    float bloomThreshold = 1.0f;      // also the lens flare's bright pass
    float bloomRadius = 4.0f;         // carried to the composite only
    bool fxaaEnabled = true;
    float lensFlareIntensity = 0.45f;
    float ssrMaxDistance = 50.0f;
    bool upscaleEnabled = true;       // runs only while renderScale < 0.999
    bool upscaleHistoryReset = true;  // the next upscale shows the spatial upsample alone
    float fogDensity = 0.008f;
    float fogHeightFalloff = 0.15f;
    float fogGodRayIntensity = 0.0f;
    bool aerialEnabled = true;
    // r.primary.mode: path-traced primary visibility, granted only with ray tracing, the path
    // tracer's resources and a scene TLAS; its accumulation restarts whenever it changes.
    // The DDGI probe volume (r.ddgi*): 8 x 4 x 8 probes from the corner probe at ddgiOrigin,
    // ddgiSpacing apart. The GI trace's own switches are with the ray-traced effects above.
    bool ddgiEnabled = false;         // r.ddgi
    float ddgiBlend = 0.30f;          // r.ddgi.blend, 0..1: weight of each frame's estimate
    glm::vec3 ddgiOrigin{-9.0f, 0.5f, -9.0f};
    glm::vec3 ddgiSpacing{2.5714285f, 1.3333333f, 2.5714285f}; // each >= 0.01
    bool ddgiRelocate = true;         // r.ddgi.relocate
    bool ddgiGlossy = false;          // r.ddgi.glossy
    // Set by r.ddgi and r.rt.gi.denoise (through bindRTGIOutput) when they change; the next BeginFrame rewrites
    // environment binding 7 after its fence wait and clears it.
    bool giOutputRebindPending = false;
    uint32_t rtGIFrameCounter = 0;    // +1 per GI trace, 0 after ResetTemporalAccumulation
    uint32_t ddgiFrameCounter = 0;    // +1 per DDGI update, likewise
    bool pathTracedPrimary = false;           // r.pt (and r.primary.mode)
    uint32_t pathTraceAccumulatedFrames = 0;  // frames averaged since the last restart
    PathTracerSettings pathTracer;            // r.pt.*: integrator, camera and light lists
    // Composite settings (console commands write them).
    float exposureStops = 0.0f;
    uint32_t tonemapMode = 0;         // 0 ACES, 1 Reinhard, 2 AgX, 3 PBR Neutral, 4 linear
    float vignetteIntensity = 0.4f;
    float ditherStrength = 1.0f / 255.0f;
    float gradeSaturation = 1.0f;
    float gradeContrast = 1.0f;
    // The composite into a part of the swap-chain image: while set, the frame is drawn into
    // the rectangle (x, y, width, height in unrotated swap-chain pixels; the viewport only
    // when width and height are both above 1) and nothing outside it is written but the clear.
    // A rectangle with a component that is not finite is ignored. Main thread, between frames.
    bool viewportOverride = false;
    glm::vec4 viewportOverrideRect{0.0f};

    // Ids of the procedural textures made at start-up; -1 when one could not be created.
    int32_t checkerTextureId = -1, normalMapTextureId = -1, ormMapTextureId = -1, heightMapTextureId = -1,
            hairGradientTextureId = -1, grassGradientTextureId = -1;

    struct Gpu; // the Vulkan side, private to engine/rhi/private/renderer
    struct Feature; // one part of the renderer in its ordered list (RendererFeatures.h)

private:
    // The renderer's parts in their order (RendererFeatures.h): Initialize creates them in
    // order, Resize rebuilds the ones that follow the render size, Shutdown and the destructor
    // destroy them in reverse.
    static const std::vector<Feature>& Features();
    // Parts the renderer cannot run without; false after their error line.
    bool CreateTextureTable();
    bool CreateSceneBuffers();
    bool UploadBuiltInMeshes();
    bool CreateFrameResources();
    // The static-batch megabuffers; without them (one Warn line) meshes get buffers of their own.
    void CreateMeshBuffers();
    // What frames make on first use, and the hot-reload hooks; then what Initialize makes before
    // the first part. Both safe on a failed Initialize.
    void DestroyUnlistedParts();
    void DestroyDeviceBase();
    bool CreateDepthBuffer();
    void DestroyDepthBuffer();
    bool CreateSizeTargets();
    void DestroySizeTargets();
    void RecomputeRenderSize();
    // The clustered light grid is built from `view` and `projection` when given, else from the
    // camera's matrices.
    void UpdateSceneUBO(const glm::mat4& viewProjection, const glm::vec3& cameraPosition,
                        const glm::mat4* view = nullptr, const glm::mat4* projection = nullptr);
    // Gathers the frame's static instances, uploads them and culls them (on the GPU for
    // enough candidates): compute work, recorded while no rendering is open.
    void PrepareStaticDraws(core::World& world);
    // The static draws of the prepared lists, inside the scene rendering.
    void RecordStaticDraws();
    // The GPU cull compute pipeline and its two sets; on success turns GPU culling on (and the
    // feature list registers the scene renderer's commands). False (one Warn line) leaves the
    // CPU path.
    bool SetupCullPipeline();
    void DestroyCullPipeline();
    // Culls the frame's candidates into the visible-instance buffer and the instance counts;
    // recorded outside any rendering.
    void DispatchCull(const std::array<glm::vec4, 6>& planes);
    void DrawWireframeOverlay(core::World& world);
    // The scene pass's overlays in order: the highlight shell, the frame's decals, the debug
    // lines (emptied) and the wireframe overlay.
    void DrawDecalsAndDebug(core::World& world, EntityID highlight);
    // The composite's viewport and scissor: the whole image, or the pre-rotated override.
    void SetCompositeViewport(VkCommandBuffer_T* cmd, const Extent2D& extent) const;
    void AppendDebugFrustumLines();
    // The shading-rate image of the render size and vrsRate; built only when either changed.
    void CreateVRSImage();
    void DestroyVRSImage();
    // Opens the rendering on the HDR target, the normal G-buffer and the depth buffer with one
    // load op for all three (a VkAttachmentLoadOp).
    // With shadingRate the rate image (when there is one) is the fragment-shading-rate
    // attachment.
    void BeginSceneRendering(uint32_t loadOp, bool shadingRate);
    // The depth buffer to depth-read-only for the work between the scene renderings, or back.
    void DepthBarrier(bool toReadOnly);
    void BindSceneSets();
    // DrawMeshSlot through a given scene pipeline variant (the opaque one or the decals' blended one).
    void DrawMeshSlotWith(const IRHIPipeline* pipeline, uint32_t slot, const glm::mat4& model, const glm::vec4& color,
                          int32_t textureId);
    void CompositeToSwapchain();
    void FinishPendingCapture();
    // Uploads RGBA8 pixels as a new texture-table entry; its id, or -1 (logged) on failure.
    int32_t CreateTextureFromPixels(uint32_t width, uint32_t height, const uint8_t* rgba, bool srgb, const char* name);
    void CreateProceduralTextures();
    // The renderer's shaders in the shader library, with the rebuild of their pipelines.
    void RegisterRendererShaders();
    // Build (or, after a reload, replace) the scene and wireframe pipelines or the composite
    // pipeline from SPIR-V; false keeps the pipelines in use.
    bool BuildScenePipelines(const std::vector<uint8_t>& vertexSpirv, const std::vector<uint8_t>& fragmentSpirv);
    bool BuildScenePipelines(std::unique_ptr<IRHIShader> vertex, std::unique_ptr<IRHIShader> fragment);
    // Builds the scene pipeline variant the device and sceneLiteShader call for; the old
    // pipeline goes first, so false (logged) leaves none.
    bool CreateScenePipeline();
    // The circles of the ReflectionProbe entities' influence into debugLines.
    void DrawProbeGizmos(core::World& world);
    bool BuildCompositePipeline(const std::vector<uint8_t>& vertexSpirv, const std::vector<uint8_t>& fragmentSpirv);
    // The composite pipeline specialised for `effects` (CompositeEffect bits), made on first use
    // and kept; the every-effect pipeline while r.composite.variants is off or a make fails.
    const IRHIPipeline& CompositePipelineFor(uint32_t effects);

    // Lighting (renderer/sky, lighting, shadows): each create releases what it made and returns false on a
    // failure, leaving the shadow and environment sets with their placeholders.
    bool CreateAtmosphereLUT();
    void DispatchSkyView();
    void DispatchAerial();
    void DestroyAtmosphereLUT();
    // The BRDF integration table, baked once into environment binding 2; false (after the
    // failing call's line) leaves the binding's placeholder.
    bool CreateBRDFLUT();
    void DestroyBRDFLUT();
    // The probe cube array, its capture targets and the prefilter; true also when probes are
    // skipped on this device.
    bool CreateReflectionProbes();
    void PrefilterReflectionProbes();
    // The enabled ReflectionProbe entities of drawWorld (first four) replace the probe set; a
    // change requests a capture.
    void SyncReflectionProbes();
    void DestroyReflectionProbes();
    bool CreateShadowMaps();
    void RenderShadowPass(core::World& world);
    // True when a spot or point light of the frame's lists casts a shadow into an atlas.
    bool LocalShadowsWanted() const;
    void RenderSpotShadowPass(core::World& world);
    void RenderPointShadowPass(core::World& world);
    void DestroyShadowMaps();
    // The virtual shadow map (renderer/shadows/VirtualShadowMapPass.cpp). CreateVSMAtlas falls
    // back to the placeholder (and r.vsm refuses) when a Vulkan call fails.
    bool CreateVSMAtlas();
    bool CreateVSMAtlasImage(bool placeholder, bool fallback = false);
    void UpdateVSMResidency();
    void RenderVSMPass(core::World& world, const glm::vec3& cameraPosition);
    void WriteVSMAtlasBinding();
    void DestroyVSMAtlas();
    // The sky pipeline (only with the atmosphere's sky set) and the depth-only shadow pipeline;
    // a missing one skips its passes.
    void CreateSkyPipeline();
    void DestroySkyPipeline();
    void CreateShadowPipeline();
    void DestroyShadowPipeline();
    void DrawSky();
    // Path tracer (renderer/pathtracer/PathTracer.cpp). CreatePathTracer returns false (one line)
    // and leaves the path tracer inert without ray tracing or the ray-tracing scene; a missing
    // denoiser leaves the raw accumulation to be copied; a failed sky table, no sky sampling.
    bool CreatePathTracer();
    bool ResizePathTracerTargets();
    void WritePathTracerDescriptors();
    // The "PathTrace" step of EndFrame: nothing unless ready, r.pt on and a TLAS with instances.
    void DispatchPathTracer();
    void DestroyPathTracer();
    bool CreateEnvImportanceCDF();
    bool CreatePathTracerDenoiser();
    bool ResizePathTracerDenoiserTargets();
    void WritePathTracerDenoiserDescriptors();
    void DispatchPathTracerDenoiser();
    void DestroyPathTracerDenoiser();
    // Path-traced primary visibility can be granted: ray-tracing pipelines and acceleration
    // structures, a ready path tracer and a scene TLAS.
    bool PathTracingAvailable() const;
    // Geometry (renderer/geometry): GPU skinning, its self-test commands, the face point cloud
    // and the demo spawners. A create that fails logs one Warn line and leaves its feature off.
    bool CreateSkinningPipeline();
    void DestroySkinning();
    // The "GPUSkinning" step of BeginFrame: one dispatch per mesh whose bones changed.
    void DispatchSkinning();
    bool CreateAsyncSkinningResources();
    void RegisterGeometryCommands();
    bool CreatePointCloudPipeline();
    void DestroyPointCloud();
    // Mesh shaders (renderer/geometry/MeshShaderPipeline.cpp, VisibilityBuffer.cpp).
    // SetupMeshShaderPipeline: true when at least the cube demo pipeline exists; without mesh
    // shaders one Info line and nothing else, not even the seven commands.
    bool SetupMeshShaderPipeline();
    bool WriteMeshletDescriptors(uint32_t slot);
    // Builds the meshlets and the eight buffers of a static upload (slot and mesh as given).
    void UploadMeshlets(uint32_t slot, const MeshData& mesh);
    void DrawMeshShaderCubeDemo();
    void DestroyMeshShaderPipelines();
    bool CreateVisibilityBuffer();
    void DestroyVisibilityBuffer();
    void WriteVisibilityBufferBinding();
    bool CreateMeshletResolvePipeline();
    void WriteMeshletArrayDescriptors();
    void WriteMeshletResolveDescriptors();
    // The "VisBuffer" pass before the scene rendering, and the "MeshletResolve" pass inside it.
    void RenderVisibilityBuffer(core::World* world);
    void ResolveMeshlets();
    // Steps of DrawScene inside the scene rendering: the face demo draws every point cloud;
    // the spot-light test spawns its ground and cube and replaces the frame's spot lights.
    void RunFaceDemo(core::World& world, const glm::mat4& viewProjection);
    void RunSpotLightTest(core::World& world);
    // Post chain (renderer/post). CreateTAATargets releases what it made and returns false on
    // a failure (the pass and its composite source then stay off).
    bool CreateTAATargets();
    void DestroyTAATargets();
    void DestroyPostPipelines();
    void ResolveTAA();
    bool TaaActive() const;
    // Bloom pyramid, motion vectors and the temporal-spatial upscale (renderer/post). Each
    // create releases what it made on a failure and returns false; its pass then stays off.
    bool CreateBloomPyramid();
    void DestroyBloomPyramid();
    void RenderBloom();
    bool CreateMotionVectorTarget();
    void DestroyMotionVectorTarget();
    void RenderMotionVectorPass();
    bool CreateUpscaleTargets();
    void DestroyUpscaleTargets();
    void RunUpscalePass();
    bool UpscaleRuns() const;
    // The composite's effects-stage images (renderer/post/CompositeStage.cpp): one at the render
    // extent and, below render scale 1, one at the display extent. False (logged) on a failure;
    // the composite then runs in one pass.
    bool CreateCompositeStage();
    void DestroyCompositeStage();
    // The composite's stage image of the source's size (the display's when `displaySized`)
    // with its composite input set; null when there is none of that size.
    const GpuImage* CompositeStageImage(bool displaySized) const;
    VkDescriptorSet_T* CompositeStageSet(bool displaySized) const;
    // Records the composite's effects stage with `pipeline` from `sourceSet` into that image
    // (already a colour attachment) and leaves it readable.
    void RecordCompositeEffectsStage(const IRHIPipeline& pipeline, bool displaySized, VkDescriptorSet_T* sourceSet,
                                     const CompositePC& pc);
    // The composite pipeline specialised for one stage's `variant` (CompositeStageVariant), made
    // on first use and kept; null when it cannot be made.
    const IRHIPipeline* CompositeStagePipelineFor(uint32_t variant);
    // Moves the scene depth to its read-only layout once per frame for the passes that sample it.
    void DepthToSampled();
    // The lighting and volume stand-ins of the composite input sets.
    bool CreateCompositePlaceholders();
    // The scene's matrix for this frame: viewProjection with the next jitter offset while TAA is
    // active, else unchanged. Advances the jitter step.
    glm::mat4 NextJitteredViewProjection(const glm::mat4& viewProjection);
    // Colour source, depth, placeholders: the first state of a composite input set.
    void WriteCompositeInputSet(VkDescriptorSet_T* set, VkImageView_T* colour);
    // The lighting images of the composite input set (run after the set is made).
    void WriteSkyViewBinding();
    void WriteAerialBinding();
    // SDF global illumination (renderer/dfgi/Dfgi*.cpp). Each create logs its own line and
    // returns false on a failure, leaving its passes inert.
    bool CreateMeshSDFs();
    bool CreateGlobalSDF();
    bool CreateDfgiScreenProbes();
    void DestroyDfgiScreenProbes();
    bool CreateDfgiProbeUpsample();
    void DestroyDfgiProbeUpsample();
    bool CreateSurfaceCache();
    bool CreateSurfaceCacheBakePipeline();
    void DestroyDfgi();
    void DispatchGlobalSDF(core::World& world);
    void DispatchDfgiScreenProbes();
    void DispatchDfgiProbeUpsample();
    void DispatchSurfaceCacheBake();
    void WriteMeshSDFBindings();
    void WriteGlobalSDFBinding();
    void WriteScreenProbeBinding();
    void WriteProbeUpsampleBinding();
    void WriteProbeUpsampleCompositeBinding();
    void WriteSurfaceCacheBinding();
    // Every writer above, in order: after Initialize has made every set and after a Resize.
    void WriteDfgiBindings();
    // The "DfgiSDF", "DfgiProbes" and "SurfaceCache" steps of DrawScene, each in its GPU scope.
    void RecordDfgiPasses(core::World& world);
    // The temporal reset's part: the probes start their history again and the atlas re-bakes.
    void ResetDfgiHistory();
    // Ray-traced diffuse GI and the DDGI probe volume (renderer/gi/RTGI*.cpp). Creation
    // returns false and leaves binding 7 black on any failure; the per-frame members return at
    // once while their resources or settings are missing.
    bool CreateRTGI();
    // The trace's layouts, pipeline, table and set, then the denoiser (steps after the image).
    bool CreateRTGITrace();
    bool ResizeRTGITarget();
    void WriteRTGIDescriptors();
    // Rewrites binding 7 by the output rule; the 1 x 1 black placeholder without a GI image.
    void BindRTGIOutput();
    bool CreateRTGIDenoiser();
    bool ResizeRTGIDenoiserTargets();
    void WriteRTGIDenoiserDescriptors();
    void DispatchRTGI();
    void DispatchRTGIDenoiser();
    void DestroyRTGI();
    // The "RT-GI" step of EndFrame: the DDGI update while it is on and ready, else the trace.
    void RunGlobalIllumination();
    // GI and reflections below render resolution (renderer/gi/TraceUpsample.cpp): the
    // divisor of r.rt.resolution and the render scale, the edge-aware upsample's pipeline
    // (false, one Warn line, leaves both traces at render resolution), its sets and its pass.
    bool CreateTraceUpsample();
    void WriteTraceUpsampleSet(VkDescriptorSet_T* set, const GpuImage& traced, const GpuImage& output);
    // Records the upsample of `traced` (GENERAL) into `output`, which it leaves shader-read-only.
    void RecordTraceUpsample(VkDescriptorSet_T* set, const GpuImage& traced, const GpuImage& output, uint32_t divisor);
    bool CreateDDGI();
    // Clears the five probe images to zero and leaves them GENERAL; firstUse from UNDEFINED.
    bool ClearDDGIImages(bool firstUse);
    void WriteDDGIDescriptors();
    void UpdateDDGI();
    void DestroyDDGI();
    // The GI part of ResetTemporalAccumulation: both frame counters to 0, the DDGI images
    // cleared to zero (offsets included) when DDGI is ready.
    void ResetGlobalIllumination();
    // Glossy DDGI: DDGI ready, r.ddgi and r.ddgi.glossy on, the reflection image present and
    // ray-traced reflections not ready and on.
    bool IsRTGIReady() const;
    // GI active in the scene constants: the trace ready and on, or DDGI ready and on.
    bool GIActive() const;
    // Effects (renderer/effects): the sprite pipeline and its vertex buffer; false (one Warn
    // line) draws no sprites, everything else still is.
    bool CreateParticlePipeline();
    void DestroyParticlePipeline();
    // The GPU particle pool (renderer/effects/GpuParticlePass.cpp): each create step that
    // fails logs its Warn line and leaves the pool off.
    bool CreateGPUParticles();
    // Binding 1 of the pool's sets: the (new) scene depth; run after every resize.
    void WriteGPUParticleDescriptors();
    // The "Particles" step of EndFrame.
    void DispatchGPUParticles();
    void DestroyGPUParticles();
    // The fluid surface's two set layouts and its Initialize, with the Info or Warn line.
    void InitializeFluidSurface();
    void ShutdownFluidSurface();

    // Ray-traced scene (renderer/raytracing/RayTracingScene.cpp): per-slot BLAS and vertex streams
    // (from UploadMesh), the TLAS built every frame in DrawScene, the hit-geometry arrays and the
    // instance-material sets. Each create returns false and leaves its feature off.
    void CreateRTMeshStreams(uint32_t slot, const MeshData& mesh);
    void BuildMeshBLAS(uint32_t slot);
    void DestroyMeshBLAS(uint32_t slot);
    bool CreateTLAS();
    void BuildTLAS(core::World& world);
    void GatherTLASInstance(core::World& world, EntityID entity, const Transform& transform, const MeshComponent& mesh);
    bool CreateRTHitGeometrySets();
    // Rewrites elements [first, first + count) of the four hit-geometry arrays (all of them until
    // the set has been written once). The set must not be in use by the GPU.
    void WriteRTHitGeometry(uint32_t first, uint32_t count);
    const IRHIBuffer* RTHitGeometryBuffer(uint32_t slot, uint32_t binding) const;
    bool EnsureRTInstanceMaterialSets();
    void DestroyRTScene();
    // Set-up of every ray-traced feature in order (TLAS, AO, reflections, refraction, shadows),
    // their resize and their traces in EndFrame.
    void CreateRayTracedFeatures();
    void ResizeRayTracedTargets();
    void DispatchRayTracedEffects();
    void DestroyRayTracedFeatures();
    // Back to their cleared values (masks 1, reflections 0) once the device is idle: the blended
    // images are temporal histories too. Nothing while a frame is being recorded.
    void ClearRayTracedImages();
    bool RTTraceAllowed(bool ready, bool enabled) const;
    // Ray-traced AO and sun shadows (renderer/raytracing/RTAmbientOcclusion.cpp).
    bool CreateRTAO();
    bool ResizeRTAOTarget();
    void WriteRTAODescriptors();
    void DispatchRTAO();
    bool CreateRTShadows();
    bool ResizeRTShadowTarget();
    void WriteRTShadowDescriptors();
    void DispatchRTShadows();
    void DispatchRTVisibility(RTTraceFeature& feature, uint32_t pushBytes, float rayLength);
    void DestroyRTVisibility();
    // Ray-traced reflections and refraction (renderer/raytracing/RTReflections.cpp).
    bool CreateRTReflections();
    bool ResizeRTReflectionTarget();
    void WriteRTReflectionDescriptors();
    void DispatchRTReflections();
    bool CreateRTRefraction();
    void DispatchRTRefraction();
    void DestroyRTReflections();
    void DestroyRTRefraction();
public:
    // The `PushData` of a shading trace of this frame (camera, sun, ambient, probes).
    RTPushData MakeRTPushData(uint32_t frameCounter, const glm::vec4& params) const;
    // Binds sets 0 to 4 of a shading pipeline: the feature's set, hit geometry, bindless
    // textures, this frame's instance materials and the environment set.
    void BindRTShadingSets(VkCommandBuffer_T* cmd, VkPipelineLayout_T* layout, VkDescriptorSet_T* featureSet);
private:
    void DispatchRTShading(VkPipeline_T* pipeline, const ShaderBindingTable& sbt, const RTPushData& push);
    uint32_t rtBlasBuilds = 0;
    // Terrain and its virtual texture (renderer/terrain). Each create logs its own failure and
    // leaves its part absent; every user tests for presence.
    bool CreateTerrainPipeline();
    void DestroyTerrain();
    void RunTerrainTest();
    // The "TerrainTest" step of DrawScene while r.terrain.test is on.
    void DrawTerrainTest();
    // After the slot's fence: frees what ClearTerrain and SetTerrainSplatmap let go while this
    // slot's last frame was being recorded.
    void ReleaseRetiredTerrain();
    void InitializeRVTGpu();
    bool CreateRVTGPU();
    bool CreateRVTSamplerSide();
    bool CreateRVTFeedback();
    void DestroyRVTFeedback();
    void ResizeRVTFeedback();
    void ShutdownRVTGpu();
    // Queues the fill of a page that became resident; RecordRVTUpdates records the queue.
    void FillRVTPage(const RVTPageRequest& request, uint32_t slot);
    // The queued fills (one dispatch each) and, when the CPU table changed, its upload through
    // the frame slot's staging buffer, all into `cmd`, outside any rendering; no submission.
    void RecordRVTUpdates(VkCommandBuffer_T* cmd);
    void RecordRVTPageTableUpload(VkCommandBuffer_T* cmd, uint32_t stagingSlot);
    // Outside a frame (forced requests, read-backs): the same work on a submission of its own,
    // waited for.
    void FlushRVTUpdates();
    void CopyRVTFeedback();
    void ConsumeRVTFeedback();

    // UI overlay (renderer/ui): the atlas upload and pipeline of a loaded font, and the layers
    // drawn over the composited frame.
    bool InitializeFontAndUI();
    bool UploadFontAtlas();
    bool CreateUIPipeline();
    void DestroyFontAndUI();
    void DrawUILayers();
    void RenderUIOverlay(const UILayer& layer, uint32_t& vertexCursor);
    // GPU profiler (renderer/profiler): the query pool and its commands, the readback after
    // the slot's fence and the frame's first and last timestamps.
    void CreateGpuProfiler();
    void DestroyGpuProfiler();
    // At each frame start: the slot's timings once they are ready, then a tick of the
    // r.profilegpu.auto countdown.
    void ReadBackGpuTimings();
    // True when the slot's timings were read back into the table.
    bool ReadBackGpuSlot();
    void WriteGpuFrameStart();
    void WriteGpuFrameEnd();

    std::unique_ptr<Gpu> gpu;
    std::unique_ptr<ui::Font> font;
    std::shared_ptr<GpuProfile> gpuProfile;
    // What the console commands reach beyond the settings; lives as long as the renderer.
    class CommandHost;
    std::shared_ptr<RendererCommandHost> commandHost;
    std::function<TextureLoadSettings(const std::string&)> textureSettingsReader;
    VertexStreamSyncHook vertexStreamSync;
    uint32_t pointCloudDrawCount = 0;
    GPUParticleStats gpuParticleStats;
    const std::vector<DecalInstance>* decalInstances = nullptr;
    uint64_t instanceId = 0;

    uint32_t frameIndex = 0;
    bool frameInProgress = false;
    uint32_t displayWidth = 0, displayHeight = 0;
    uint32_t renderWidth = 0, renderHeight = 0;
    bool initialized = false;
    bool validation = false;

    uint32_t shadowMapResolution = 2048;
    uint32_t spotShadowTileSize = 1024;
    uint32_t pointShadowFaceSize = 512;
    uint32_t rvtAtlasSize = 4096;
    bool noVSMAtlas = false;
    bool singleVSMAtlasOnSoftwareDevice = true;
    bool singleMeshSDF = false;
    bool meshSDFUploadPerSlot = false;
    bool sceneLiteShader = false;
    bool sceneBindless = false;
    bool noDescriptorIndexing = false;
    bool noRayTracing = false;
    bool bakeImageBasedLighting = true;

    StaticDrawStats staticDrawStats;
    LightingStats lightingStats;
    // The frame's pass plan (FramePlan.h): which optional passes run, decided by DrawScene.
    void PlanFrame();
    bool FramePassRuns(uint32_t passBit) const { return (framePasses & passBit) != 0; }
    uint32_t framePasses = 0xFFFFFFFFu;
    bool cascadesReplacedByVSM = false;
    uint32_t compositeEffects = 0;
    bool lastFrameCompositeSplit = false;
    bool lastFrameCompositeDisplaySized = false;
    bool dfgiProbesRanLastFrame = false;
    LightingStartup lightingStartup;
    uint32_t nextRuntimeMeshSlot = kFirstRuntimeSlot;
    glm::mat4 frameViewProjection{1.0f};
    glm::mat4 previousViewProjection{1.0f};
    glm::mat4 sceneViewProjection{1.0f};
    // TAA: history validity, ping-pong index, the previous view-projection it reprojects with,
    // and the jitter step and offset (clip units) of the scene pass.
    uint32_t taaIndex = 0;
    uint32_t upscaleIndex = 0;            // the upscale image written this frame
    bool lastFrameTaa = false, lastFrameUpscaled = false, lastFrameMotion = false;
    bool depthSampledThisFrame = false;   // the end of frame moved the depth to read-only
    glm::mat4 taaPreviousViewProjection{1.0f};
    uint32_t jitterStep = 0;
    glm::vec2 jitterOffset{0.0f};
    glm::vec3 sceneCameraPosition{0.0f};
    // The world of the last DrawScene (it must outlive the next BeginFrame); null before.
    core::World* drawWorld = nullptr;
    std::chrono::steady_clock::time_point sunSpinLastTime{};

    static constexpr uint32_t kFirstRuntimeSlot = 9;

public:
    // The shader-library names of the renderer's shaders (their file names in the shader folder).
    static constexpr const char* kSceneVertexShader = "scene_bindless.vert";
    static constexpr const char* kSceneFragmentShader = "scene_bindless.frag";
    static constexpr const char* kSceneLiteFragmentShader = "scene_lite.frag";
    static constexpr const char* kSceneLegacyVertexShader = "scene_legacy.vert";
    static constexpr const char* kSceneLegacyFragmentShader = "scene_legacy.frag";
    static constexpr const char* kCompositeVertexShader = "composite_fullscreen.vert";
    static constexpr const char* kCompositeFragmentShader = "composite.frag";
};

// Times the work recorded while it lives as one GPU profiler scope.
class GpuScope {
public:
    GpuScope(Renderer& renderer, const char* name) : m_Renderer(&renderer), m_Index(renderer.BeginGPUScope(name)) {}
    // Opens the scope only when `runs`: a pass that records nothing leaves no row in the table.
    GpuScope(Renderer& renderer, const char* name, bool runs)
        : m_Renderer(&renderer), m_Index(runs ? renderer.BeginGPUScope(name) : 0xFFFFFFFFu) {}
    ~GpuScope() { m_Renderer->EndGPUScope(m_Index); }
    GpuScope(const GpuScope&) = delete;
    GpuScope& operator=(const GpuScope&) = delete;

private:
    Renderer* m_Renderer;
    uint32_t m_Index;
};

} // namespace nyra::rhi
