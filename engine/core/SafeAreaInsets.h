// The display's safe-area insets in window pixels (notches, rounded corners). A platform that
// knows them sets them from any thread; the desktop has none, so they stay 0.
#pragma once

namespace nyra::core {

struct SafeAreaInsets {
    float top = 0, bottom = 0, left = 0, right = 0;
};

SafeAreaInsets GetSafeAreaInsets();
void SetSafeAreaInsets(const SafeAreaInsets& insets);

} // namespace nyra::core
