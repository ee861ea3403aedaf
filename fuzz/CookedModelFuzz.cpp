// Feeds arbitrary bytes to the cooked model reader: no count may size a vector beyond the input,
// no field may be read past the end, and whatever it accepts must write back to an image it
// reads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "asset/CookedModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nyra::asset;
    const Model model = DeserializeModel(data, size);
    if (!model.loaded) return 0;
    for (uint32_t b = 0; b < model.skeleton.boneCount; ++b) {
        const nyra::anim::SkeletonBone& bone = model.skeleton.bones[b];
        if (bone.name[63] != 0 || bone.parent < -1 || bone.parent >= static_cast<int32_t>(model.skeleton.boneCount))
            __builtin_trap();
    }
    const std::vector<uint8_t> image = SerializeModel(model);
    const Model again = DeserializeModel(image.data(), image.size());
    if (!again.loaded || SerializeModel(again) != image) __builtin_trap();
    return 0;
}
