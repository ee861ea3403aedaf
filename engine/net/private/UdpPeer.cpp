/*
 * Wipes a session's keys when it is destroyed, and on a reset also returns its cipher, send
 * sequence and receive window to their starting state.
 */
#include "net/UdpPeer.h"

#include "net/private/Crypto.h"

namespace nyra::net {

SecureSession::~SecureSession() {
    crypto::Wipe(receiveKey.data(), receiveKey.size());
    crypto::Wipe(transmitKey.data(), transmitKey.size());
}

void SecureSession::Reset() {
    crypto::Wipe(receiveKey.data(), receiveKey.size());
    crypto::Wipe(transmitKey.data(), transmitKey.size());
    established = false;
    cipher = SessionCipher::XChaCha20Poly1305;
    nextSendSequence = 0;
    windowHighest = 0;
    windowMask = 0;
    windowStarted = false;
    rejectedPackets = 0;
}

} // namespace nyra::net
