/*
 * Mounts and unmounts delta paks by label and answers the console commands for it. A mount command
 * reads the file, checks its digest, parses it and hands the pak to Mount, which records label and
 * pak and pushes a layer on the overlay. m_Labels and m_Deltas run in parallel in mount order, and
 * the overlay is expected to hold the same layers in the same order, so a mount, unmount or clear
 * touches all three.
 */
#include "core/DlcMountManager.h"

#include <algorithm>
#include <cstring>

#include "core/CommandLine.h"
#include "core/Console.h"
#include "core/DeltaOverlay.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/Sha256.h"
#include "core/VirtualFileSystem.h"

namespace nyra::core {

DlcSettings DlcSettings::FromCommandLine(const CommandLine& commandLine) {
    DlcSettings settings;
    settings.allowUnsigned = commandLine.HasFlag("dlc-allow-unsigned");
    return settings;
}

DlcMountManager::DlcMountManager(DeltaOverlay* overlay, DlcSettings settings)
    : m_Overlay(overlay), m_Settings(settings) {}

// Refuses without a change when there is no overlay, the label is empty or it is already mounted.
// Labels must be unique because Unmount finds a pak by its label alone.
bool DlcMountManager::Mount(const std::string& label, DeltaPak pak) {
    if (!m_Overlay || label.empty()) return false;
    if (std::find(m_Labels.begin(), m_Labels.end(), label) != m_Labels.end()) return false;
    m_Labels.push_back(label);
    // A copy is kept because the original is moved to the overlay, and Unmount needs the remaining
    // paks to rebuild it.
    m_Deltas.push_back(pak);
    m_Overlay->PushLayer(label, std::move(pak));
    return true;
}

bool DlcMountManager::Unmount(const std::string& label) {
    if (!m_Overlay) return false;
    const auto it = std::find(m_Labels.begin(), m_Labels.end(), label);
    if (it == m_Labels.end()) return false;
    // Taken before the erase, which invalidates the iterator; the same index then removes the
    // matching pak. With a, b, c mounted, unmounting b gives index 1 and leaves a, c.
    const auto index = it - m_Labels.begin();
    m_Labels.erase(it);
    m_Deltas.erase(m_Deltas.begin() + index);
    RebuildOverlay(m_Labels, m_Deltas);
    return true;
}

// Layers are pushed from the oldest up, so the last label ends on top and wins lookups as before.
// The paks are copied, since deltas stays the source for the next rebuild.
void DlcMountManager::RebuildOverlay(const std::vector<std::string>& labels, const std::vector<DeltaPak>& deltas) {
    if (!m_Overlay) return;
    m_Overlay->Clear();
    for (size_t i = 0; i < labels.size() && i < deltas.size(); ++i) m_Overlay->PushLayer(labels[i], deltas[i]);
}

void DlcMountManager::Clear() {
    if (m_Overlay) m_Overlay->Clear();
    m_Labels.clear();
    m_Deltas.clear();
}

std::string DlcMountManager::MountCommand(DlcMountManager* manager, const std::vector<std::string>& args,
                                          FileOrigin origin) {
    if (!manager) return "no DLC mount manager";
    if (args.size() < 2) return "usage: dlc.mount <label> <file>";
    const std::string& label = args[0];
    const std::string& file = args[1];
    std::vector<uint8_t> data;
    // A command that comes from content may name only paths the virtual file system admits, and
    // the read goes through it too. Other origins read the path straight from disk.
    if (origin == FileOrigin::Content) {
        if (!VirtualFileSystem::Get().AdmitsContentPath(file)) {
            return "cannot read delta pak: " + file + " (" + FileReadErrorText(FileReadError::OutsideRoot) + ")";
        }
        std::optional<std::vector<uint8_t>> read = VirtualFileSystem::Get().ReadFile(file);
        if (!read) return "cannot read delta pak: " + file;
        if (read->size() > kMaxDeltaPakBytes) {
            return "cannot read delta pak: " + file + " (" + FileReadErrorText(FileReadError::TooLarge) + ")";
        }
        data = std::move(*read);
    } else {
        FileReadError error = FileReadError::None;
        std::optional<std::vector<uint8_t>> read = ReadWholeFileBytes(file, kMaxDeltaPakBytes, &error);
        // CannotOpen gets the plain message below; the other errors add their reason.
        if (!read && error != FileReadError::CannotOpen) {
            return "cannot read delta pak: " + file + " (" + FileReadErrorText(error) + ")";
        }
        if (!read) return "cannot read delta pak: " + file;
        data = std::move(*read);
    }
    const std::span<const uint8_t> bytes(data.data(), data.size());

    const bool isSigned = HasDeltaSignature(bytes);
    if (isSigned) {
        const std::span<const uint8_t> body = bytes.first(bytes.size() - kDeltaTrailerSize);
        // The digest covers everything before the trailer and is stored in the file's last 32
        // bytes. It is compared before parsing, so a damaged file gets this message rather than a
        // parse error.
        const Sha256Digest digest = HashSha256(body.data(), body.size());
        if (std::memcmp(digest.data(), bytes.data() + bytes.size() - 32, 32) != 0) {
            return "signature does not match (the file was changed or damaged): " + file;
        }
    } else if (!manager->m_Settings.allowUnsigned) {
        // Unsigned content is not parsed at all unless development settings ask for it.
        LogApp.Warn("dlc.mount: {} is not signed; refused (--dlc-allow-unsigned accepts it)", file);
        return "delta pak is not signed: " + file;
    }

    DeltaPakParseResult parsed = ParseDeltaPak(isSigned ? StripDeltaSignature(bytes) : bytes);
    if (parsed.status != DeltaPakStatus::Ok) {
        return std::string("bad delta pak (") + DeltaPakStatusName(parsed.status) + "): " + file;
    }
    if (!isSigned && bytes.size() > 35) LogApp.Warn("dlc.mount: {} is not signed", file);

    // Counted first, because the next step moves the pak away.
    const size_t count = parsed.pak->entries.size();
    if (!manager->Mount(label, std::move(*parsed.pak))) return "mount failed (label already mounted?): " + label;
    return "mounted '" + label + "' (" + std::to_string(count) + " entries)";
}

std::string DlcMountManager::UnmountCommand(DlcMountManager* manager, const std::vector<std::string>& args) {
    if (!manager) return "no DLC mount manager";
    if (args.empty()) return "usage: dlc.unmount <label>";
    if (!manager->Unmount(args[0])) return "not mounted: " + args[0];
    return "unmounted '" + args[0] + "'";
}

std::string DlcMountManager::ListCommand(DlcMountManager* manager, const std::vector<std::string>&) {
    if (!manager) return "no DLC mount manager";
    if (manager->m_Labels.empty()) return "no DLC mounted";
    std::string reply = "mounted DLC (" + std::to_string(manager->m_Labels.size()) + "):";
    for (const std::string& label : manager->m_Labels) reply += " " + label;
    return reply;
}

// The manager is asked for on each call, not at registration, so it may come and go while the
// commands stay registered. An empty function or a null result gives the no-manager reply. The
// console is captured by reference and must outlive its dlc.mount command.
void RegisterDlcCommands(ConsoleSystem& console, std::function<DlcMountManager*()> manager) {
    console.RegisterCommand("dlc.mount", "Mount a DLC/patch delta pak. Usage: dlc.mount <label> <file>",
                            [manager, &console](const std::vector<std::string>& args) {
                                return DlcMountManager::MountCommand(manager ? manager() : nullptr, args,
                                                                     console.CurrentOrigin());
                            });
    console.RegisterCommand("dlc.unmount", "Unmount a DLC delta. Usage: dlc.unmount <label>",
                            [manager](const std::vector<std::string>& args) {
                                return DlcMountManager::UnmountCommand(manager ? manager() : nullptr, args);
                            });
    console.RegisterCommand("dlc.list", "List mounted DLC deltas.", [manager](const std::vector<std::string>& args) {
        return DlcMountManager::ListCommand(manager ? manager() : nullptr, args);
    });
}

} // namespace nyra::core
