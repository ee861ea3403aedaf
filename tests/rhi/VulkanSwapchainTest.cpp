// The swap chain on the engine's real window (run under xvfb-run): created, presented,
// resized, left without images by a 0 x 0 (minimised) size, rebuilt and presented again.
#include <cstdlib>

#include <SDL2/SDL.h>

#include "GpuTestSupport.h"
#include "core/PlatformWindow.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi::vulkan {
namespace {

// Brings up a window, a device with the window's instance extensions and two frame slots; a test
// then creates the chain itself. Teardown runs the other way, because the chain needs the device
// and its surface needs the window.
class VulkanSwapchainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest still calls TearDown after a skip or a failed assertion in SetUp, which is
        // why TearDown checks the device for null.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        test::SelectLavapipe();
        log = std::make_unique<nyra::test::LogCapture>();
        core::WindowDesc desc;
        desc.title = "NyraEngine swap chain test";
        desc.width = 64;
        desc.height = 48;
        ASSERT_TRUE(window.Create(desc));
        ASSERT_TRUE(window.IsVulkanWindow());
        DeviceOptions options;
        // The instance must be created with the surface extensions this window asks for, otherwise
        // no surface can be made from it later.
        for (const char* name : window.GetVulkanInstanceExtensions()) options.instanceExtensions.emplace_back(name);
        ASSERT_FALSE(options.instanceExtensions.empty());
        device = test::MakeTestDevice(options);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->swapchainSupported);
        for (Slot& s : slots) {
            s.cmd = device->CreateCommandBuffer();
            // Created signalled: Frame waits on the fence before the slot's first submission, and
            // nothing else would have signalled it by then.
            s.fence = device->CreateFence(true);
            ASSERT_TRUE(s.cmd && s.fence);
        }
    }

    void TearDown() override {
        if (device) {
            // The last frames may still be running, so the device is drained before the chain,
            // command buffers and fences go. The error count is read after those are destroyed, to
            // include complaints about their destruction, and before the device that holds it is
            // gone.
            device->WaitIdle();
            chain.reset();
            for (Slot& s : slots) s = {};
            EXPECT_EQ(device->validation.errors, 0u);
            device.reset();
        }
        window.Destroy();
    }

    uint64_t CreateSurface() {
        uint64_t surface = 0;
        EXPECT_TRUE(window.CreateVulkanSurface(device->GetNativeInstance(), &surface));
        return surface;
    }

    std::unique_ptr<VulkanSwapchain> CreateChain(uint32_t w, uint32_t h) {
        const uint64_t surface = CreateSurface();
        if (!surface) return nullptr;
        auto made = device->CreateSwapchain(surface, w, h);
        // Ownership moves from the interface pointer to one of the concrete type, whose images,
        // views and semaphore slot Frame uses directly. A refused chain stays null through the
        // cast.
        return std::unique_ptr<VulkanSwapchain>(static_cast<VulkanSwapchain*>(made.release()));
    }

    // One frame as the renderer records it: wait for the slot, acquire, clear, present.
    bool Frame(uint32_t frame) {
        // Frames alternate between two slots, so frame 5 uses slot 1. Its command buffer may be
        // recorded again only after the fence shows that frame 3 has finished.
        Slot& s = slots[frame % 2];
        if (!s.fence->Wait(5'000'000'000ull)) return false;
        // Must pick the same semaphore that SubmitFrame waits on below,
        // imageAvailableSemaphores[frame % 2].
        chain->acquireSemaphoreSlot = frame % 2;
        if (!chain->AcquireNextImage(2'000'000'000ull)) return false;
        // The fence is reset only once an image has been acquired. Reset earlier, a failed acquire
        // would leave it unsignalled with no submission to signal it, and the slot's next wait
        // would run into its timeout.
        if (!s.fence->Reset() || !s.cmd->Begin()) return false;
        const uint32_t index = chain->GetCurrentImageIndex();
        ImageBarrierDesc toColor;
        toColor.image = ToHandle(chain->images[index]);
        toColor.oldLayout = ImageLayout::Undefined;
        toColor.newLayout = ImageLayout::ColorAttachment;
        // The same stage at which the submission waits for the acquire semaphore. This ties the
        // layout change to that wait, so it cannot start before the image is available.
        toColor.srcStages = PipelineStage::ColorAttachmentOutput;
        toColor.dstStages = PipelineStage::ColorAttachmentOutput;
        toColor.dstAccess = AccessFlags::ColorAttachmentWrite;
        s.cmd->ImageBarrier(toColor);
        ColorAttachmentDesc color;
        color.view = ToHandle(chain->imageViews[index]);
        // Red steps through 0.0 to 0.9 and starts over, so successive frames differ: frame 13
        // clears to 0.3.
        color.clearColor[0] = 0.1f * static_cast<float>(frame % 10);
        s.cmd->BeginRendering(color, chain->GetImageExtent());
        s.cmd->EndRendering();
        ImageBarrierDesc toPresent;
        toPresent.image = toColor.image;
        toPresent.oldLayout = ImageLayout::ColorAttachment;
        toPresent.newLayout = ImageLayout::Present;
        toPresent.srcStages = PipelineStage::ColorAttachmentOutput;
        // Nothing later in this submission uses the image; the render-finished semaphore orders
        // the presentation.
        toPresent.dstStages = PipelineStage::BottomOfPipe;
        toPresent.srcAccess = AccessFlags::ColorAttachmentWrite;
        s.cmd->ImageBarrier(toPresent);
        if (!s.cmd->End()) return false;
        // The signalled semaphore is chosen by image index and not by slot. The slot's fence does
        // not tell when presentation has stopped using a semaphore, whereas getting the same image
        // again does.
        if (!device->SubmitFrame(*s.cmd, s.fence.get(), device->imageAvailableSemaphores[frame % 2],
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, device->renderFinishedSemaphores[index])) {
            return false;
        }
        return chain->Present();
    }

    void PresentFrames(int count) {
        // The counter runs on across calls, so the slots keep alternating after a resize: three
        // calls of four present frames 0 to 11.
        for (int i = 0; i < count; ++i) ASSERT_TRUE(Frame(frameCounter++)) << "frame " << frameCounter;
    }

    // The window's new size arrives as an event; wait (bounded) until the window has it.
    void ResizeWindow(int w, int h) {
        SDL_SetWindowSize(window.GetSDLWindow(), w, h);
        // Gives up after about one second (100 * 10 ms) without failing, so the caller has to
        // check the size it got.
        for (int i = 0; i < 100 && (window.GetPixelWidth() != w || window.GetPixelHeight() != h); ++i) {
            window.PollEvents();
            SDL_Delay(10);
        }
    }

    struct Slot {
        std::unique_ptr<IRHICommandBuffer> cmd;
        std::unique_ptr<IRHIFence> fence;
    };
    std::unique_ptr<nyra::test::LogCapture> log;
    core::PlatformWindow window;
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

    ResizeWindow(96, 72);
    EXPECT_EQ(window.GetPixelWidth(), 96);
    chain->Resize(static_cast<uint32_t>(window.GetPixelWidth()), static_cast<uint32_t>(window.GetPixelHeight()));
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

    // The same chain object has to recover from having no images, and presenting goes on with the
    // slots used before.
    chain->Resize(96, 72);
    ASSERT_GE(chain->GetImageCount(), 2u);
    PresentFrames(4);
}

TEST_F(VulkanSwapchainTest, RefusesWithoutSurfaceOrSwapchainSupport) {
    EXPECT_FALSE(device->CreateSwapchain(0, 64, 48));
    EXPECT_TRUE(log->Contains("CreateSwapchain: no surface"));
    const uint64_t surface = CreateSurface();
    ASSERT_NE(surface, 0u);
    // The chain takes the surface over and destroys it also when it refuses (validation
    // would report a surface left alive at instance destruction).
    device->swapchainSupported = false;
    EXPECT_FALSE(device->CreateSwapchain(surface, 64, 48));
    EXPECT_TRUE(log->Contains("the device was created without VK_KHR_swapchain"));
    device->swapchainSupported = true;
}

} // namespace
} // namespace nyra::rhi::vulkan
