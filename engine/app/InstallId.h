// This installation's id: the user id experiments assign variants to when nobody is signed in.
#pragma once

#include <string>

namespace nyra::app {

// The whole text of "install_id.txt" in the saved-data folder when that file exists and is not
// empty, unchanged. Otherwise a new id, 16 lower-case hex digits from the system's random
// device, written to that file atomically (the folder created first). When it cannot be
// written the new id is still returned, with one App warning; the next run makes another.
std::string LoadOrCreateInstallId(const std::string& savedDir);

} // namespace nyra::app
