// The swap chain on a real SDL window (run under xvfb-run): created, presented, resized,
// left without images by a 0 x 0 (minimised) size, rebuilt and presented again.
#include <cstdlib>

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "GpuTestSupport.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi::vulkan {
namespace {

class VulkanSwapchainTest : public ::testing::Test {
protected:
    // SDL's video subsystem is started once per process: it does not come back cleanly
    // after SDL_Quit within one process.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY")) {
            test::SelectLavapipe();
            s_VideoReady = SDL_Init(SDL_INIT_VIDEO) == 0;
        }
    }
    static void TearDownTestSuite() {
        if (s_VideoReady) SDL_Quit();
        s_VideoReady = false;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_TRUE(s_VideoReady) << SDL_GetError();
        log = std::make_unique<nyra::test::LogCapture>();
        window = SDL_CreateWindow("NyraEngine swap chain test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 48,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        unsigned int count = 0;
        ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr));
        std::vector<const char*> names(count);
        ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(window, &count, names.data()));
        DeviceOptions options;
        for (const char* n : names) options.instanceExtensions.emplace_back(n);
        device = test::MakeTestDevice(options);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->swapchainSupported);
        for (Slot& s : slots) {
            s.cmd = device->CreateCommandBuffer();
            s.fence = device->CreateFence(true);
            ASSERT_TRUE(s.cmd && s.fence);
        }
    }

    void TearDown() override {
        if (device) {
            device->WaitIdle();
            chain.reset();
            for (Slot& s : slots) s = {};
            EXPECT_EQ(device->validation.errors, 0u);
            device.reset();
        }
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
    }

    std::unique_ptr<VulkanSwapchain> CreateChain(uint32_t w, uint32_t h) {
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        if (!SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(device->GetNativeInstance()), &surface)) {
            ADD_FAILURE() << SDL_GetError();
            return nullptr;
        }
        auto made = device->CreateSwapchain(ToHandle(surface), w, h);
        return std::unique_ptr<VulkanSwapchain>(static_cast<VulkanSwapchain*>(made.release()));
    }

    // One frame as the renderer records it: wait for the slot, acquire, clear, present.
    bool Frame(uint32_t frame) {
        Slot& s = slots[frame % 2];
        if (!s.fence->Wait(5'000'000'000ull)) return false;
        chain->acquireSemaphoreSlot = frame % 2;
        if (!chain->AcquireNextImage(2'000'000'000ull)) return false;
        if (!s.fence->Reset() || !s.cmd->Begin()) return false;
        const uint32_t index = chain->GetCurrentImageIndex();
        ImageBarrierDesc toColor;
        toColor.image = ToHandle(chain->images[index]);
        toColor.oldLayout = ImageLayout::Undefined;
        toColor.newLayout = ImageLayout::ColorAttachment;
        toColor.srcStages = PipelineStage::ColorAttachmentOutput;
        toColor.dstStages = PipelineStage::ColorAttachmentOutput;
        toColor.dstAccess = AccessFlags::ColorAttachmentWrite;
        s.cmd->ImageBarrier(toColor);
        ColorAttachmentDesc color;
        color.view = ToHandle(chain->imageViews[index]);
        color.clearColor[0] = 0.1f * static_cast<float>(frame % 10);
        s.cmd->BeginRendering(color, chain->GetImageExtent());
        s.cmd->EndRendering();
        ImageBarrierDesc toPresent;
        toPresent.image = toColor.image;
        toPresent.oldLayout = ImageLayout::ColorAttachment;
        toPresent.newLayout = ImageLayout::Present;
        toPresent.srcStages = PipelineStage::ColorAttachmentOutput;
        toPresent.dstStages = PipelineStage::BottomOfPipe;
        toPresent.srcAccess = AccessFlags::ColorAttachmentWrite;
        s.cmd->ImageBarrier(toPresent);
        if (!s.cmd->End()) return false;
        if (!device->SubmitFrame(*s.cmd, s.fence.get(), device->imageAvailableSemaphores[frame % 2],
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, device->renderFinishedSemaphores[index])) {
            return false;
        }
        return chain->Present();
    }

    void PresentFrames(int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(Frame(frameCounter++)) << "frame " << frameCounter;
    }

    void PumpUntilSize(int w, int h) {
        for (int i = 0; i < 50; ++i) {
            SDL_PumpEvents();
            int cw = 0, ch = 0;
            SDL_Vulkan_GetDrawableSize(window, &cw, &ch);
            if (cw == w && ch == h) return;
            SDL_Delay(10);
        }
    }

    struct Slot {
        std::unique_ptr<IRHICommandBuffer> cmd;
        std::unique_ptr<IRHIFence> fence;
    };
    static inline bool s_VideoReady = false;
    std::unique_ptr<nyra::test::LogCapture> log;
    SDL_Window* window = nullptr;
    std::unique_ptr<VulkanDevice> device;
    std::unique_ptr<VulkanSwapchain> chain;
    Slot slots[2];
    uint32_t frameCounter = 0;
};

TEST_F(VulkanSwapchainTest, PresentsResizesAndSurvivesAMinimise) {
    chain = CreateChain(64, 48);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->GetExtent().width, 64u);
    EXPECT_EQ(chain->GetExtent().height, 48u);
    EXPECT_GE(chain->GetImageCount(), 2u);
    EXPECT_EQ(chain->GetPreRotation(), 0u);
    EXPECT_TRUE(chain->GetFormat() == RHIFormat::BGRA8_SRGB || chain->GetFormat() == RHIFormat::BGRA8_UNORM);
    EXPECT_TRUE(log->Contains("Swap chain created (64x48"));
    PresentFrames(4);

    SDL_SetWindowSize(window, 96, 72);
    PumpUntilSize(96, 72);
    chain->Resize(96, 72);
    EXPECT_EQ(chain->GetExtent().width, 96u);
    EXPECT_EQ(chain->GetExtent().height, 72u);
    EXPECT_TRUE(log->Contains("Swap chain resized to 96x72"));
    PresentFrames(4);

    // Minimised: no images, acquire and present refuse, nothing invalid reaches Vulkan.
    chain->Resize(0, 0);
    EXPECT_EQ(chain->GetImageCount(), 0u);
    EXPECT_FALSE(chain->AcquireNextImage(0));
    EXPECT_FALSE(chain->Present());
    EXPECT_TRUE(log->Contains("Swap chain has no area (window minimised)"));

    chain->Resize(96, 72);
    ASSERT_GE(chain->GetImageCount(), 2u);
    PresentFrames(4);
}

TEST_F(VulkanSwapchainTest, RefusesWithoutSurfaceOrSwapchainSupport) {
    EXPECT_FALSE(device->CreateSwapchain(0, 64, 48));
    EXPECT_TRUE(log->Contains("CreateSwapchain: no surface"));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ASSERT_TRUE(SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(device->GetNativeInstance()), &surface));
    // The chain takes the surface over and destroys it also when it refuses (validation
    // would report a surface left alive at instance destruction).
    device->swapchainSupported = false;
    EXPECT_FALSE(device->CreateSwapchain(ToHandle(surface), 64, 48));
    EXPECT_TRUE(log->Contains("the device was created without VK_KHR_swapchain"));
    device->swapchainSupported = true;
}

} // namespace
} // namespace nyra::rhi::vulkan
