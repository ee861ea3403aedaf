/*
 * Turns the JSON text of a clip library into a ClipLibraryDesc. ParseClipLibrary is the entry
 * point: it resets the description, parses the text and lets Read fill in the fields. Problems of
 * syntax, type or range are raised as exceptions inside and leave as a false return with a
 * message. A failed parse gives back a default description, not a half-filled one.
 */
#include "anim/ClipLibraryDesc.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "anim/private/LibraryFloat.h"

namespace nyra::anim {

namespace {

using nlohmann::json;

// The reader's own complaints. Raised and caught inside ParseClipLibrary only.
struct ClipFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes straight into desc as it goes and throws at the first problem, relying on the caller to
// discard what was already written. Absent keys leave the description's defaults alone, while a
// key of the wrong type throws from the JSON library.
void Read(ClipLibraryDesc& desc, const json& root) {
    if (!root.is_object()) throw ClipFileError("top level must be an object");
    desc.hip = root.value("hip", std::string());
    if (const auto smoothing = root.find("smoothing"); smoothing != root.end()) desc.smoothing = LibraryFloat(*smoothing, "smoothing");
    if (const auto feet = root.find("feet"); feet != root.end()) desc.feet = feet->get<std::vector<std::string>>();
    if (const auto forward = root.find("forward"); forward != root.end()) {
        if (!forward->is_array() || forward->size() != 3) throw ClipFileError("\"forward\" must be [x, y, z]");
        desc.forward = glm::vec3(LibraryFloat((*forward)[0], "forward"), LibraryFloat((*forward)[1], "forward"), LibraryFloat((*forward)[2], "forward"));
    }
    if (const auto clips = root.find("clips"); clips != root.end()) {
        if (!clips->is_object()) throw ClipFileError("\"clips\" must be an object keyed by clip name");
        // nlohmann::json keeps an object's keys in a std::map: ascending byte order.
        for (const auto& [name, entry] : clips->items()) {
            ClipSettings settings;
            settings.name = name;
            // value() throws if the entry is not an object, so one malformed clip refuses the
            // whole file.
            settings.loop = entry.value("loop", true);
            settings.rootMotion = entry.value("rootMotion", false);
            settings.mirror = entry.value("mirror", false);
            settings.vertical = entry.value("vertical", false);
            if (const auto tags = entry.find("tags"); tags != entry.end())
                settings.tags = tags->get<std::vector<std::string>>();
            desc.clips.push_back(std::move(settings));
        }
    }
}

} // namespace

// The error string is written only on failure and may be null. Catching std::exception covers the
// reader's own errors, those of the JSON library and the range error from LibraryFloat.
bool ParseClipLibrary(std::string_view text, ClipLibraryDesc& desc, std::string* error) {
    desc = ClipLibraryDesc{};
    try {
        Read(desc, json::parse(text));
        return true;
    } catch (const std::exception& e) {
        desc = ClipLibraryDesc{};
        if (error) *error = e.what();
        return false;
    }
}

} // namespace nyra::anim
