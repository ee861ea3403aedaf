// Mounted DLC and patch delta paks, in mount order, mirrored as the layers of the virtual file
// system's delta overlay (the newest layer wins). Main thread only; mounting or unmounting
// must not run while another thread reads through the file system.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/DeltaPak.h"
#include "core/VirtualPath.h"

namespace nyra::core {

class CommandLine;
class ConsoleSystem;
class DeltaOverlay;

struct DlcSettings {
    // A delta without the "NDPS" signature trailer is refused unless this is set; then it is
    // mounted with a warning. For development only. Command line: --dlc-allow-unsigned.
    bool allowUnsigned = false;

    static DlcSettings FromCommandLine(const CommandLine& commandLine);
};

class DlcMountManager {
public:
    // `overlay` must outlive the manager; null gives a manager that mounts nothing.
    explicit DlcMountManager(DeltaOverlay* overlay, DlcSettings settings = {});

    // False when there is no overlay, the label is empty or already mounted (exact compare).
    // Otherwise keeps a copy and pushes the delta as the newest overlay layer.
    bool Mount(const std::string& label, DeltaPak pak);
    // False when the label is not mounted. The others keep their order.
    bool Unmount(const std::string& label);
    // Empties the overlay (newest first) and pushes the given deltas again, in order.
    void RebuildOverlay(const std::vector<std::string>& labels, const std::vector<DeltaPak>& deltas);
    // Empties the overlay and the manager's lists (engine shutdown).
    void Clear();

    std::vector<std::string> List() const { return m_Labels; }
    bool HasOverlay() const { return m_Overlay != nullptr; }
    const DlcSettings& Settings() const { return m_Settings; }
    void SetSettings(const DlcSettings& settings) { m_Settings = settings; }

    // The largest delta pak "dlc.mount" reads.
    static constexpr uint64_t kMaxDeltaPakBytes = uint64_t{1} << 30;

    // The console commands' bodies; each returns its one-line reply. `manager` may be null.
    // "dlc.mount" reads a User line's file from disk as given and a Content line's file (a
    // project's or script's) through the file system's content entry point, which keeps it
    // inside the content root.
    static std::string MountCommand(DlcMountManager* manager, const std::vector<std::string>& args,
                                    FileOrigin origin = FileOrigin::User);
    static std::string UnmountCommand(DlcMountManager* manager, const std::vector<std::string>& args);
    static std::string ListCommand(DlcMountManager* manager, const std::vector<std::string>& args);

private:
    DeltaOverlay* m_Overlay;
    DlcSettings m_Settings;
    std::vector<std::string> m_Labels;
    std::vector<DeltaPak> m_Deltas;
};

// Registers "dlc.mount", "dlc.unmount" and "dlc.list". `manager` is asked on every command,
// so the commands work before the manager exists and after it is gone ("no DLC mount manager").
void RegisterDlcCommands(ConsoleSystem& console, std::function<DlcMountManager*()> manager);

} // namespace nyra::core
