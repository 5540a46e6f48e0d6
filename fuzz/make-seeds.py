#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: fuzz/corpus/wav/ and fuzz/corpus/api/.

The WAV seeds are tiny crafted files, one per shape the reader knows about;
the API seeds are op sequences for api_fuzz.cpp (see the byte layout there).
The files are kept in the repository; run this again after changing it:

    python3 fuzz/make-seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(tag, body, declared=None):
    size = len(body) if declared is None else declared
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", size) + body + pad


def fmt(tag=1, channels=1, rate=22050, bits=16, extra=b""):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + extra


def riff(*chunks, form=b"WAVE", head=b"RIFF"):
    body = form + b"".join(chunks)
    return head + struct.pack("<I", len(body)) + body


SAMPLES = bytes(range(0, 16))

WAV_SEEDS = {
    "pcm16-mono.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES)),
    "pcm8-stereo.wav": riff(chunk(b"fmt ", fmt(channels=2, bits=8)), chunk(b"data", SAMPLES[:6])),
    "float32.wav": riff(chunk(b"fmt ", fmt(tag=3, bits=32)), chunk(b"data", SAMPLES[:8])),
    "float64.wav": riff(chunk(b"fmt ", fmt(tag=3, bits=64)), chunk(b"data", SAMPLES)),
    "fmt18.wav": riff(chunk(b"fmt ", fmt(extra=b"\0\0")), chunk(b"data", SAMPLES[:4])),
    "fmt40-extensible.wav": riff(chunk(b"fmt ", fmt(tag=0xFFFE, extra=bytes(24))),
                                 chunk(b"data", SAMPLES[:4])),
    "fmt-short.wav": riff(chunk(b"fmt ", fmt()[:14]), chunk(b"data", SAMPLES[:4])),
    "list-before-data.wav": riff(chunk(b"fmt ", fmt()), chunk(b"LIST", b"INFOab"),
                                 chunk(b"data", SAMPLES[:4])),
    "list-after-data.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES[:4]),
                                chunk(b"LIST", b"INFO")),
    "data-before-fmt.wav": riff(chunk(b"data", SAMPLES[:4]), chunk(b"fmt ", fmt()),
                                chunk(b"data", SAMPLES[4:8])),
    "odd-chunk-pad.wav": riff(chunk(b"fmt ", fmt(bits=8)), chunk(b"junk", b"abc"),
                              chunk(b"data", SAMPLES[:3])),
    "data-claims-4gib.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES[:4], 0xFFFFFFF0)),
    "big-skip-chunk.wav": riff(chunk(b"fmt ", fmt()), chunk(b"pad ", b"", 0x7FFFFFFF)),
    "rate-96000.wav": riff(chunk(b"fmt ", fmt(rate=96000)), chunk(b"data", SAMPLES[:4])),
    "bad-riff.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES[:4]), head=b"RIFX"),
    "bad-wave.wav": riff(chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES[:4]), form=b"AVI "),
    "two-fmt-two-data.wav": riff(chunk(b"fmt ", fmt(bits=8)), chunk(b"fmt ", fmt(channels=2)),
                                 chunk(b"data", SAMPLES[:2]), chunk(b"data", SAMPLES[2:4])),
    "truncated-header.wav": riff(chunk(b"fmt ", fmt()))[:30],
}

# api_fuzz ops: byte 0 is the pool size, then one op byte and its arguments.
OP_ASSIGN_STATIC, OP_ASSIGN_STREAM, OP_SOURCE_RELEASE = 0, 1, 3
OP_BUFFER_WITH_DATA, OP_BUFFER_RELEASE, OP_SET_BUFFER, OP_APPEND = 4, 7, 9, 10
OP_CONTROL, OP_GROUP, OP_TICK = 15, 16, 17


def u16(value):
    return struct.pack("<H", value)


def assign(stream, flags, group=0):
    op = bytes([OP_ASSIGN_STREAM if stream else OP_ASSIGN_STATIC, flags, group])
    return op + (u16(4) if stream else b"")


# A mono 8-bit description at 22050 Hz with its block align, then 8 bytes of
# the harness's sample pattern.
MONO8 = bytes([0x00, 0x01, 0x08])


def create_buffer():
    return bytes([OP_BUFFER_WITH_DATA]) + MONO8


API_SEEDS = {
    # The echo demo's road: a stream played before it holds anything, buffers
    # appended and released by their creator, ticks that reclaim them.
    "echo.bin": bytes([8]) + assign(True, 0x05) + bytes([OP_CONTROL, 0]) + u16(1) + b"\0"
    + b"".join(create_buffer() + bytes([OP_APPEND]) + u16(1) + u16(i)
               + bytes([OP_BUFFER_RELEASE]) + u16(i) + bytes([OP_TICK, 1])
               for i in range(1, 5))
    + bytes([OP_TICK, 1]) * 10,
    # The player's road: a static source looping one buffer, groups changed.
    "player.bin": bytes([8]) + assign(False, 0x01) + create_buffer()
    + bytes([OP_SET_BUFFER]) + u16(1) + u16(1) + bytes([OP_CONTROL, 4]) + u16(1) + b"\1"
    + bytes([OP_CONTROL, 0]) + u16(1) + b"\0" + bytes([OP_GROUP, 0, 0, 0])
    + bytes([OP_GROUP, 1, 0, 16]) + bytes([OP_GROUP, 0, 0, 1]) + bytes([OP_TICK, 0]),
    # Release callbacks that call back into the engine.
    "callbacks.bin": bytes([2]) + assign(False, 0x03 | 1 << 3) + assign(False, 0x02 | 2 << 3)
    + assign(True, 0x07 | 4 << 3) + bytes([OP_SOURCE_RELEASE]) + u16(1)
    + bytes([OP_SOURCE_RELEASE]) + u16(2) + bytes([OP_TICK, 0]) * 9,
}


# Inputs that once broke an invariant, kept so that every run tries them first.
API_SEEDS.update({
    # A pooled source's release callback assigns a pooled source: it may get
    # the very slot being released, and the callback must not run again.
    "regress-release-callback-assigns-pooled.bin": bytes([1]) + assign(False, 0x03 | 3 << 3)
    + bytes([OP_SOURCE_RELEASE]) + u16(1),
})


def write_all(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    write_all("wav", WAV_SEEDS)
    write_all("api", API_SEEDS)
