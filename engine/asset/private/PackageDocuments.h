// The two Markdown documents every packaged game carries, compiled into the program. Private to
// the asset area.
#pragma once

#include <string_view>

namespace nyra::asset {

// The notices of the open-source libraries the engine is linked with.
std::string_view ThirdPartyNoticesText();
// The engine's own licence.
std::string_view EngineLicenseText();

} // namespace nyra::asset
