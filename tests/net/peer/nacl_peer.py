#!/usr/bin/env python3
"""An outside peer of the engine's UDP protocol, written from the protocol's description
with python3-nacl (libsodium bindings) and hashlib, sharing no code with the engine.

  nacl_peer.py client <server port> <server public key hex>
  nacl_peer.py server <seed hex>          (prints "PORT <n>" first)

Either way it handshakes, sends one reliable message, expects the engine's answer, and
sends every one-byte corruption of a sealed datagram before the genuine one. It prints
"OK flipped=<count>" and exits 0 on success, or prints the failure and exits 1.
"""
import hashlib
import os
import socket
import struct
import sys
import time

from nacl import bindings as sodium

HELLO, CHALLENGE, KEY_EXCHANGE, DATA = 1, 2, 3, 4


def header(kind):
    return b"NYRA" + bytes([2, kind])


def channel_packet(sequence, ack, ack_bits, messages):
    out = struct.pack("<HHIH", sequence, ack, ack_bits, len(messages))
    for kind, message_id, data in messages:
        out += struct.pack("<BHH", kind, message_id, len(data)) + data
    return out


def parse_channel_packet(data):
    sequence, ack, ack_bits, count = struct.unpack_from("<HHIH", data, 0)
    at, messages = 10, []
    for _ in range(count):
        kind, message_id, length = struct.unpack_from("<BHH", data, at)
        messages.append((kind, message_id, data[at + 5:at + 5 + length]))
        at += 5 + length
    return sequence, ack, ack_bits, messages


def seal(key, sequence, plain):
    seq = struct.pack("<Q", sequence)
    nonce20 = os.urandom(20)
    ad = header(DATA) + seq + b"NYRAdata"
    box = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, ad, nonce20 + bytes(4), key)
    return header(DATA) + seq + nonce20 + box


def open_data(key, datagram):
    if len(datagram) < 50:
        raise ValueError("short")
    seq = datagram[6:14]
    ad = datagram[:6] + seq + b"NYRAdata"
    return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(datagram[34:], ad, datagram[14:34] + bytes(4), key)


def kx_tag(key, ephemeral, server):
    return hashlib.blake2b(b"NYRAkx01" + ephemeral + server, digest_size=16, key=key).digest()


def flipped_copies(datagram):
    for i in range(len(datagram)):
        copy = bytearray(datagram)
        copy[i] ^= 0x01
        yield bytes(copy)


def none_opens(key, datagram):
    for copy in flipped_copies(datagram):
        try:
            open_data(key, copy)
            return False
        except Exception:
            pass
    return True


def fail(text):
    print("FAIL " + text, flush=True)
    sys.exit(1)


def run_client(server_port, server_key_hex):
    expected_key = bytes.fromhex(server_key_hex)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10)
    server = ("127.0.0.1", server_port)
    sock.sendto(header(HELLO) + bytes(64), server)
    challenge, _ = sock.recvfrom(2048)
    if len(challenge) != 54 or challenge[:6] != header(CHALLENGE):
        fail("bad challenge")
    server_key, cookie = challenge[6:38], challenge[38:54]
    if server_key != expected_key:
        fail("server key differs")
    ephemeral_pk, ephemeral_sk = sodium.crypto_kx_keypair()
    rx, tx = sodium.crypto_kx_client_session_keys(ephemeral_pk, ephemeral_sk, server_key)
    sock.sendto(header(KEY_EXCHANGE) + cookie + ephemeral_pk + kx_tag(tx, ephemeral_pk, server_key), server)

    genuine = seal(tx, 0, channel_packet(1, 0, 0, [(1, 0, b"hello from python")]))
    flipped = 0
    for copy in flipped_copies(genuine):
        sock.sendto(copy, server)
        flipped += 1
    sock.sendto(genuine, server)

    deadline = time.time() + 10
    while time.time() < deadline:
        datagram, _ = sock.recvfrom(2048)
        if datagram[:6] != header(DATA):
            continue
        plain = open_data(rx, datagram)
        _, ack, _, messages = parse_channel_packet(plain)
        for kind, _, data in messages:
            if kind & 1 and data == b"echo:hello from python":
                if ack != 1:
                    fail("our packet 1 is not acknowledged (ack %d)" % ack)
                if not none_opens(rx, datagram):
                    fail("a corrupted copy of the engine's datagram opened")
                print("OK flipped=%d" % flipped, flush=True)
                return
    fail("no echo")


def run_server(seed_hex):
    public_key, secret_key = sodium.crypto_kx_seed_keypair(bytes.fromhex(seed_hex))
    cookie_key = os.urandom(32)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10)
    print("PORT %d" % sock.getsockname()[1], flush=True)

    def cookie_for(address):
        ip = socket.inet_aton(address[0])
        data = ip + struct.pack("<HQ", address[1], 0)
        return hashlib.blake2b(data, digest_size=16, key=cookie_key, person=b"NYRAcook").digest()

    rx = tx = None
    ephemeral_seen = None
    replied = False
    flipped = 0
    deadline = time.time() + 10
    while time.time() < deadline:
        datagram, address = sock.recvfrom(2048)
        if len(datagram) < 6 or datagram[:5] != b"NYRA\x02":
            continue
        kind = datagram[5]
        if kind == HELLO and len(datagram) >= 70:
            sock.sendto(header(CHALLENGE) + public_key + cookie_for(address), address)
        elif kind == KEY_EXCHANGE and len(datagram) == 70:
            if datagram[6:22] != cookie_for(address):
                fail("cookie not echoed")
            ephemeral, tag = datagram[22:54], datagram[54:70]
            if ephemeral == ephemeral_seen:
                continue  # the client's resend
            rx, tx = sodium.crypto_kx_server_session_keys(public_key, secret_key, ephemeral)
            if tag != kx_tag(rx, ephemeral, public_key):
                fail("key exchange tag differs")
            ephemeral_seen = ephemeral
        elif kind == DATA and rx is not None:
            try:
                plain = open_data(rx, datagram)
            except Exception:
                fail("engine's Data did not open")
            sequence, ack, _, messages = parse_channel_packet(plain)
            if replied and ack == 1:
                print("OK flipped=%d" % flipped, flush=True)
                return
            for kind_bits, _, data in messages:
                if kind_bits & 1 and data == b"hello from engine" and not replied:
                    if not none_opens(rx, datagram):
                        fail("a corrupted copy of the engine's datagram opened")
                    genuine = seal(tx, 0, channel_packet(1, sequence, 0, [(1, 0, b"echo:hello from engine")]))
                    for copy in flipped_copies(genuine):
                        sock.sendto(copy, address)
                        flipped += 1
                    sock.sendto(genuine, address)
                    replied = True
    fail("no acknowledgement of the echo")


if __name__ == "__main__":
    try:
        if sys.argv[1] == "client":
            run_client(int(sys.argv[2]), sys.argv[3])
        else:
            run_server(sys.argv[2])
    except socket.timeout:
        fail("timed out")
