/*
 * Turns the text of a binding, such as "Pad:A" or "Mouse:Left", into an InputBinding, and enum
 * values back into names. The same tables serve both ways: ParseInputBinding casts a table
 * position to the enum, and the name functions index the table with the enum value. Text without
 * one of the prefixes is looked up as a key.
 */
#include "core/InputBinding.h"

#include <cctype>

#include "core/private/InputText.h"

namespace nyra::core {

namespace {

// The order must match the enum, since the position is the value. A missing name would leave an
// empty entry at the end rather than fail to compile.
constexpr std::string_view kPadButtonNames[kPadButtonCount] = {
    "A", "B", "X", "Y", "LeftBumper", "RightBumper", "Back", "Start", "Guide",
    "LeftStick", "RightStick", "DPadUp", "DPadDown", "DPadLeft", "DPadRight",
};
constexpr std::string_view kPadAxisNames[kPadAxisCount] = {
    "LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger",
};
constexpr std::string_view kMouseButtonNames[kMouseButtonCount] = {"Left", "Right", "Middle", "Button4", "Button5"};

template <size_t N>
int FindName(const std::string_view (&names)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (detail::EqualsNoCase(name, names[i])) return static_cast<int>(i);
    }
    return -1;
}

// The cast matters: isspace is undefined for negative char values, which bytes of non-ASCII text
// can have. The result still points into the caller's text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<InputBinding> ParseInputBinding(std::string_view text, float scale) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;

    InputBinding binding;
    binding.scale = scale;
    // Each prefix commits: a bad name after it is no binding at all, never a key name.
    constexpr std::string_view kPadAxis = "PadAxis:", kPad = "Pad:", kMouse = "Mouse:";
    // A name must follow the colon; a bare "PadAxis:" goes on to the key lookup.
    if (text.size() > kPadAxis.size() && detail::StartsWithNoCase(text, kPadAxis)) {
        const int axis = FindName(kPadAxisNames, text.substr(kPadAxis.size()));
        if (axis < 0) return std::nullopt;
        // Axis and button bindings share this kind, and the field not set keeps its default.
        // InputSystem reads padAxis for axes and padButton for actions.
        binding.kind = BindingKind::Gamepad;
        binding.padAxis = static_cast<PadAxis>(axis);
        return binding;
    }
    if (text.size() > kPad.size() && detail::StartsWithNoCase(text, kPad)) {
        const int button = FindName(kPadButtonNames, text.substr(kPad.size()));
        if (button < 0) return std::nullopt;
        binding.kind = BindingKind::Gamepad;
        binding.padButton = static_cast<PadButton>(button);
        return binding;
    }
    if (text.size() > kMouse.size() && detail::StartsWithNoCase(text, kMouse)) {
        const int button = FindName(kMouseButtonNames, text.substr(kMouse.size()));
        if (button < 0) return std::nullopt;
        binding.kind = BindingKind::MouseButton;
        binding.mouseButton = static_cast<MouseButton>(button);
        return binding;
    }
    const std::optional<Key> key = FindKeyByName(text);
    if (!key || *key == Key::Unknown) return std::nullopt;
    binding.kind = BindingKind::Key;
    binding.key = *key;
    return binding;
}

// A value outside the table gives "?" instead of reading past its end.
std::string_view PadButtonName(PadButton button) {
    const auto i = static_cast<size_t>(button);
    return i < kPadButtonCount ? kPadButtonNames[i] : std::string_view("?");
}

std::string_view PadAxisName(PadAxis axis) {
    const auto i = static_cast<size_t>(axis);
    return i < kPadAxisCount ? kPadAxisNames[i] : std::string_view("?");
}

std::string_view MouseButtonName(MouseButton button) {
    const auto i = static_cast<size_t>(button);
    return i < kMouseButtonCount ? kMouseButtonNames[i] : std::string_view("?");
}

} // namespace nyra::core
