// Widget files: the reader, the builder, the bindings with values drawn from the input, and one
// frame of layout and drawing of whatever the reader accepts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "rhi/UIDrawContext.h"
#include "ui/WidgetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!document.is_object()) return 0;
    const std::optional<nyra::ui::WidgetFile> file = nyra::ui::ParseWidgetFile(document);
    if (!file || !file->root) return 0;
    std::vector<nyra::ui::WidgetBinding> bindings;
    std::unique_ptr<nyra::ui::Widget> root = nyra::ui::BuildWidget(*file->root, bindings);
    if (!root) return 0;
    // Every key answers with its own name, so templates read as numbers, words and texts.
    const nyra::ui::WidgetValueResolver resolver = [](const std::string& key) { return key; };
    for (const nyra::ui::WidgetBinding& binding : bindings) nyra::ui::ApplyWidgetBindings(binding, resolver);
    nyra::ui::UIDrawContext ctx;
    root->Layout({0, 0, 1920, 1080});
    root->Draw(ctx);
    (void)nyra::ui::HitTest(root.get(), 960, 540);
    return 0;
}
