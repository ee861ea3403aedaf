// The least of the online services that start-up needs while that subsystem is not part of
// the engine: a local online provider with its name. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::app {

// The engine's online provider. The process-wide current pointer is cleared before the
// provider is destroyed.
class OnlineProvider {
public:
    virtual ~OnlineProvider() = default;
    virtual std::string GetName() const = 0;

    static void SetCurrent(OnlineProvider* provider);
    static OnlineProvider* GetCurrent();
};

// The user id of the provider's signed-in user; "" without a provider or while nobody is signed
// in. The local provider of this build has no identity service: always "".
std::string SignedInUserId(OnlineProvider* provider);

// Keeps its data under a directory (the saved-data directory followed by "/Online").
class LocalOnlineProvider final : public OnlineProvider {
public:
    explicit LocalOnlineProvider(std::string directory) : m_Directory(std::move(directory)) {}
    std::string GetName() const override { return "local"; }
    const std::string& Directory() const { return m_Directory; }

private:
    std::string m_Directory;
};

} // namespace nyra::app
