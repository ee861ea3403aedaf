// Starting an engine in a test the way the executable does: the arguments after the program name.
#pragma once

#include <string>
#include <vector>

#include "app/Engine.h"

namespace nyra::test {

inline bool StartEngine(app::Engine& engine, std::vector<std::string> args) {
    args.insert(args.begin(), "NyraEngine");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return engine.Initialize(static_cast<int>(argv.size()), argv.data());
}

} // namespace nyra::test
