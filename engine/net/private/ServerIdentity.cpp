/*
 * Creates, stores and restores the server's key pair, whose stored form is the 32-byte seed as one
 * line of hexadecimal. LoadOrGenerate drives the rest: it tries Load, moves a file it cannot use
 * aside, then falls back to Generate and Save. Load and Generate both go through FromSeed, so the
 * keys are derived anew from the seed and valid is set in one place.
 */
#include "net/ServerIdentity.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Log.h"
#include "net/private/Crypto.h"

namespace nyra::net {

namespace {

// write may take fewer bytes than asked: if the first call takes 40 of 65 bytes, data moves on by
// 40 and 25 remain for the next round.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Temporary file beside the target, created 0600 from the start so the seed is never
// readable by others, then renamed over the target.
bool WritePrivateFileAtomic(const std::string& path, const std::string& contents) {
    const std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The chain stops at the first failure. The contents are synced before the rename below, so a
    // crash cannot leave the target name on a file whose data never reached the disk.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is an entry in the directory, so the directory is synced too. A failure here is
    // not reported, as the file is already in place.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const int dirFd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// lstat does not follow links, so a dangling symbolic link counts as existing. A path that cannot
// be examined counts as absent.
bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

ServerIdentity::~ServerIdentity() {
    crypto::Wipe(secretKey.data(), secretKey.size());
    crypto::Wipe(seed.data(), seed.size());
}

bool operator==(const ServerIdentity& a, const ServerIdentity& b) {
    return a.valid == b.valid && a.publicKey == b.publicKey && a.secretKey == b.secretKey && a.seed == b.seed;
}

// When the crypto library is not ready the result has valid false, which callers must check.
ServerIdentity ServerIdentity::FromSeed(const std::array<uint8_t, 32>& seed) {
    ServerIdentity identity;
    if (!EnsureCryptoInit()) return identity;
    crypto::DeriveKeyPair(seed.data(), identity.publicKey.data(), identity.secretKey.data());
    identity.seed = seed;
    identity.valid = true;
    return identity;
}

ServerIdentity ServerIdentity::Generate() {
    if (!EnsureCryptoInit()) return ServerIdentity{};
    std::array<uint8_t, 32> seed{};
    crypto::RandomBytes(seed.data(), seed.size());
    ServerIdentity identity = FromSeed(seed);
    crypto::Wipe(seed.data(), seed.size());
    return identity;
}

// A line that does not parse leaves the object as it was.
bool ServerIdentity::Load(const std::string& path) {
    std::ifstream file(path);
    if (!file.is_open()) return false;
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    std::array<uint8_t, 32> decoded{};
    // The seed has the same form as a public key in hexadecimal.
    const bool ok = ParseServerKeyHex(line, decoded);
    crypto::Wipe(line.data(), line.size());
    if (!ok) return false;
    *this = FromSeed(decoded);
    crypto::Wipe(decoded.data(), decoded.size());
    return valid;
}

bool ServerIdentity::Save(const std::string& path) const {
    if (!valid) return false;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    std::string text = BytesToHex(seed.data(), seed.size()) + "\n";
    const bool ok = WritePrivateFileAtomic(path, text);
    crypto::Wipe(text.data(), text.size());
    return ok;
}

ServerIdentity ServerIdentity::LoadOrGenerate(const std::string& path) {
    ServerIdentity identity;
    if (identity.Load(path)) return identity;

    if (PathExists(path)) {
        // Keep a key file we cannot read: it may be the one clients pinned.
        std::string aside;
        // Tries the suffix .bad, then .bad.1 to .bad.9, so a file set aside earlier is not
        // overwritten. With all ten taken, aside stays empty.
        for (int n = 0; n < 10 && aside.empty(); ++n) {
            const std::string candidate = path + (n == 0 ? ".bad" : ".bad." + std::to_string(n));
            if (!PathExists(candidate)) aside = candidate;
        }
        if (aside.empty() || ::rename(path.c_str(), aside.c_str()) != 0) {
            LogNetwork.Warn("Server identity file {} cannot be read and cannot be moved aside; key is ephemeral", path);
            // Not saved: the rename in Save would replace the very file that could not be moved.
            return Generate();
        }
        LogNetwork.Warn("Server identity file {} cannot be read; moved it to {} and generating a new identity", path,
                        aside);
    }

    identity = Generate();
    if (!identity.valid) return identity;
    if (identity.Save(path)) {
        LogNetwork.Info("Generated server identity -> {}", path);
    } else {
        LogNetwork.Warn("Could not save server identity to {}; key is ephemeral", path);
    }
    return identity;
}

} // namespace nyra::net
