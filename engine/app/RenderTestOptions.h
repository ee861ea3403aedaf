// The start-up options a render-test scenario file carries: the settings its baselines were
// recorded with (the device caps, the window), applied before the engine starts, so that
// "--render-test=<file>" alone reproduces them. The file's root key "options" is an object
// from option name to a value: true gives the bare flag ("--apple-caps"), a string the value
// ("--window=0,0,160,120"), false nothing. Only options that shape the rendered frame may be
// set there; an option given on the command line wins over the file's.
//
//   RenderTestFileOptions file = ReadRenderTestFileOptions(path, commandLineArguments);
//   // file.arguments go before the command line's own; file.notes are logged once the log exists.
//
// The file is outside input: whatever it holds, nothing throws and nothing else is set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nyra::app {

struct RenderTestFileOptions {
    struct Note {
        bool warning = false; // an option refused; otherwise one applied or left to the command line
        std::string text;
    };
    std::vector<std::string> arguments; // "--apple-caps", "--window=0,0,160,120", ...
    std::vector<Note> notes;            // one line per option of the file
};

// The options a scenario file may set.
bool IsRenderTestFileOption(std::string_view name);

// Reads the "options" object of the scenario file at `path`. `given` are the command line's
// arguments: an option already among them is left to them. A file that cannot be read or
// parsed gives nothing here (the harness reports it when it loads the scenarios).
RenderTestFileOptions ReadRenderTestFileOptions(const std::string& path, const std::vector<std::string>& given);

} // namespace nyra::app
