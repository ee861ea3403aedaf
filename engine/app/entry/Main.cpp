// Process entry of NyraEngine.
#include "core/CommandLine.h"
#include "core/Files.h"
#include "core/Log.h"

int main(int argc, char** argv) {
    nyra::core::CommandLine::Get().Parse(argc, argv);
    const std::string saved = nyra::core::GetUserDataRoot("NyraEngine") + "/Saved";
    nyra::InitLogging(saved + "/Logs");
    nyra::LogApp.Info("NyraEngine starting (Linux x64)");
    nyra::LogApp.Info("Engine shutdown complete");
    nyra::ShutdownLogging();
    return 0;
}
