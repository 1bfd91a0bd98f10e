#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/.

The seeds are kept in the repository; run this again only to regenerate them
after the input format of a target has changed. The merge seeds follow the
record format described at the top of fuzz_merge.cpp. The real WAV and FLAC
seeds are written by sox, ffmpeg and flac (the setup packages), from short
signals made here, and cut small. Inputs on which a target once failed are
kept beside the seeds written here, under names of their own (as
fuzz_flac_capture/frame_numbers_out_of_order.bin: frames numbered past
STREAMINFO's count before the frames from the start).
"""
import math
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- fuzz_settings: Quorvalen.ini files -----------------------------------

def settings_file(integers, texts, eol=b"\r\n", integer_count=None, text_count=None):
    lines = [str(len(integers) if integer_count is None else integer_count).encode()]
    lines += [str(v).encode() for v in integers]
    lines.append(str(len(texts) if text_count is None else text_count).encode())
    lines += [t.replace(b"\n", b"\x07") for t in texts]
    return eol.join(lines) + eol


def settings_seeds():
    integers = [1, 120, 80, 760, 620, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]
    texts = [b"C:\\ws\\take01.wav", b"", b"", b"", b"",
             b"take01.wav: NG=0, Poor=12, a=3, b=9, c=0\r\ntake02.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n",
             b"Done."] + [b""] * 13
    write("fuzz_settings", "valid_crlf.ini", settings_file(integers, texts))
    write("fuzz_settings", "valid_lf.ini", settings_file(integers, texts, eol=b"\n"))

    long_texts = [b"x" * 31999, b"y" * 32005] + [b"t%d" % j for j in range(2, 20)]
    write("fuzz_settings", "long_texts.ini", settings_file(integers, long_texts))

    write("fuzz_settings", "counts_3_25.ini",
          settings_file([0, 5, 6], [b"text %d" % j for j in range(25)]))

    sjis_path = "C:\\音楽\\ゲーム\\表.wav".encode("cp932")
    odd = (b"  +20\r\n-2147483649\r\n\t99999999999\r\n7x\r\n-0\r\n\r\n1\r\n2\r\n3\r\n4\r\n"
           b"1\r\n5\r\n6\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"
           b"20\r\n" + sjis_path + b"\r\nlone\rcr\r\nbel\x07line\x07\r\nnul\x00hidden\r\n"
           b"cr at end\r\r\nlast without line end")
    write("fuzz_settings", "oddities.ini", odd)
    write("fuzz_settings", "empty.ini", b"")


# --- fuzz_merge: sets of captures -----------------------------------------

def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def own(samples, riff=None, repeat=None):
    mode = 2 | (4 if repeat is not None else 0) | (8 if riff is not None else 0)
    out = bytes([mode]) + u16(len(samples)) + samples
    if repeat is not None:
        out += u16(repeat)
    if riff is not None:
        out += riff
    return out


def copy(of_previous=False, mutations=(), cut=None, append=None, gone_bad=None):
    mode = ((1 if of_previous else 0) | (4 if cut is not None else 0) |
            (8 if append is not None else 0) | (16 if gone_bad is not None else 0))
    out = bytes([mode, len(mutations)])
    for place, value, run in mutations:
        out += u16(place) + bytes([value, run - 1])
    if cut is not None:
        out += u16(cut)
    if append is not None:
        out += bytes([len(append)]) + append
    if gone_bad is not None:
        place, value = gone_bad
        out += u16(place) + bytes([value])
    return out


def merge_input(records, no_source_counts=False, verify=0):
    data = bytes([len(records) - 3, 1 if no_source_counts else 0]) + b"".join(records)
    # After the captures: no shift, no timing maps, then the verify byte.
    return data + bytes([0, 0, verify]) if verify else data


def merge_seeds(rng):
    def noise(n):
        return bytes(rng.randrange(256) for _ in range(n))

    # Not RIFF: a canonical header whose bytes 40-43 give the size.
    plain = b"NOT-A-RIFF-HEADER".ljust(40, b".") + u32(40) + noise(40)
    write("fuzz_merge", "plain_three.bin", merge_input([
        own(plain), copy(mutations=[(0xC000, 0x01, 1)]), copy(mutations=[(0xE000, 0x40, 3)])]))

    # RIFF with a format chunk, an odd LIST chunk (padded) and a data chunk.
    riff = bytes([2, 0, 2, 1, 0, 13]) + b"INFOISFTsox\x00\x00" + bytes([0])
    write("fuzz_merge", "riff_chunks.bin", merge_input([
        own(noise(200), riff=riff),
        copy(mutations=[(0x9000, 0x10, 2)]),
        copy(mutations=[(0x9000, 0x10, 2), (0xF000, 0x7F, 1)], cut=0x8000),
        copy(of_previous=True, mutations=[(0xA000, 0x01, 8)])]))

    # A data size far beyond the file; a chunk whose declared size runs past
    # the end (the walk gives up: canonical layout); an odd chunk without pad.
    huge = bytes([1, 3, 0, 4, 0, 0, 0, 0]) + bytes([3, 5])
    truncated = bytes([1, 3, 1]) + u32(0xFFFFFFF0) + bytes([10]) + noise(10) + bytes([0])
    unpadded = bytes([1, 4 | 1, 0, 7]) + noise(7) + bytes([1, 0xFF])
    write("fuzz_merge", "riff_huge_sizes.bin", merge_input([
        own(noise(120), riff=huge), copy(mutations=[(0x8000, 0x22, 4)]),
        own(noise(100), riff=truncated), own(noise(90), riff=unpadded)]))

    # 26 captures, most of them near copies of the first.
    records = [own(noise(512))]
    for k in range(1, 26):
        muts = [(rng.randrange(0x10000), rng.randrange(1, 256), rng.randrange(1, 4))
                for _ in range(rng.randrange(0, 4))]
        records.append(copy(of_previous=k % 5 == 0, mutations=muts))
    write("fuzz_merge", "twenty_six.bin", merge_input(records))

    # Captures longer than one block (4 KiB in the fuzz build, 256 KiB in the
    # program): damage around the block edge, one capture ending just past it.
    riff = bytes([1, 0, 2, 0])
    write("fuzz_merge", "block_edge.bin", merge_input([
        own(noise(1000), riff=riff, repeat=0x8000 | 20300),
        copy(mutations=[(0xFC80, 0x11, 40), (0x1000, 0x01, 1)]),
        copy(mutations=[(0xFC80, 0x11, 40)], cut=0xFE00),
        copy(mutations=[(0xFD00, 0x80, 200)])]))

    # Three captures that go bad right after the header, each differently:
    # more differing words in a block than the engine keeps in its table.
    write("fuzz_merge", "gone_bad.bin", merge_input([
        own(noise(997), riff=bytes([0, 0]), repeat=32700),
        copy(gone_bad=(0x0100, 0x5A)),
        copy(gone_bad=(0x0100, 0xA5)),
        copy(gone_bad=(0x0100, 0x3C))]))

    # A header longer than one block: a LIST chunk of 4,302 bytes before the
    # data chunk (262,350 at the program's block).
    big_list = bytes([1, 1, 3]) + u16(0x8000 | 29150) + bytes([0])
    write("fuzz_merge", "big_header.bin", merge_input([
        own(noise(3000), riff=big_list), copy(mutations=[(0xFF00, 0x01, 1)]), copy()]))

    # Captures of their own, all different, without per-capture counts.
    write("fuzz_merge", "all_different.bin", merge_input(
        [own(noise(n)) for n in (300, 97, 301, 0, 150)], no_source_counts=True))

    # With the copy checksums (a random source of its own, so that the
    # seeds above and those of the other targets stay as they were): CD
    # audio across block edges, with a copy of a damaged capture and one
    # kept whole (gone bad); and 26 captures, copies among them.
    vrng = random.Random(13)

    def vnoise(n):
        return bytes(vrng.randrange(256) for _ in range(n))

    write("fuzz_merge", "verify_block_edge.bin", merge_input([
        own(vnoise(1000), riff=bytes([1, 0, 2, 0]), repeat=0x8000 | 20300),
        copy(mutations=[(0xFC80, 0x11, 40), (0x1000, 0x01, 1)]),
        copy(of_previous=True),
        copy(gone_bad=(0x4000, 0x5A))], verify=3))
    records = [own(vnoise(512), repeat=0x8000 | 9000)]
    for k in range(1, 26):
        muts = [(vrng.randrange(0x10000), vrng.randrange(1, 256), vrng.randrange(1, 4))
                for _ in range(vrng.randrange(0, 3))]
        records.append(copy(of_previous=k % 4 == 0, mutations=muts if k % 4 else ()))
    write("fuzz_merge", "verify_twenty_six.bin", merge_input(records, verify=1))


# --- fuzz_workspace_path: limit, then the path ----------------------------

def path_seeds():
    cases = {
        "drive_path.bin": (4, b"C:\\a\\b"),
        "sjis_trail_5c.bin": (2, b"\x83\x5C\x5C"),
        "posix_path.bin": (10, b"/home/u/ws/x.wav"),
        "trail_5c_at_end.bin": (6, b"C:\\ws\\\x95\x5C"),
        "two_trail_5c.bin": (5, b"D:\\\x83\x5C\x95\x5C\\y"),
        "lead_byte_at_end.bin": (100, b"C:\\ws\\\x81"),
        "japanese_path.bin": (9, "C:\\音楽\\ゲーム\\表示\\take.wav".encode("cp932")),
    }
    for name, (limit, text) in cases.items():
        write("fuzz_workspace_path", name, u16(limit) + text)


# --- fuzz_wav_layout: capture files ---------------------------------------

def chunk(cid, payload, pad=True, size=None):
    out = cid + u32(len(payload) if size is None else size) + payload
    if pad and len(payload) % 2:
        out += b"\0"
    return out


def pcm_format(channels=2, rate=44100, bits=16):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits)


def ds64(riff_size, data_size, frames=0):
    return struct.pack("<QQQI", riff_size, data_size, frames, 0)


def wav(kind, chunks, riff_size=None):
    body = b"WAVE" + b"".join(chunks)
    return kind + u32(len(body) if riff_size is None else riff_size) + body


def run_tool(args, output):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(output, "rb") as f:
        return f.read()


def wav_layout_seeds(rng):
    samples = bytes(rng.randrange(256) for _ in range(64))
    fmt = chunk(b"fmt ", pcm_format())
    info = chunk(b"LIST", b"INFOISFT" + u32(4) + b"sox\0")
    seeds = {
        "riff_plain.wav": wav(b"RIFF", [fmt, chunk(b"data", samples)]),
        "riff_list_before.wav": wav(b"RIFF", [fmt, info, chunk(b"data", samples)]),
        # Tags written after the samples, after the pad byte of an odd size.
        "riff_chunks_after.wav": wav(b"RIFF", [fmt, chunk(b"data", samples[:33]), info,
                                               chunk(b"id3 ", b"ID3\3\0")]),
        "riff_odd_unpadded.wav": wav(b"RIFF", [chunk(b"JUNK", b"xyz", pad=False), fmt,
                                               chunk(b"data", samples)]),
        # Written to a pipe: the sizes never mended (ffmpeg, sox).
        "pipe_ffmpeg.wav": wav(b"RIFF", [fmt, info, chunk(b"data", samples, size=0xFFFFFFFF)],
                               riff_size=0xFFFFFFFF),
        "pipe_sox.wav": wav(b"RIFF", [fmt, chunk(b"data", samples, size=0x7FFFF000)],
                            riff_size=0x7FFFF024),
        "rf64.wav": wav(b"RF64", [chunk(b"ds64", ds64(4 + 36 + 28 + 8 + 64, 64, 16)), fmt,
                                  chunk(b"data", samples, size=0xFFFFFFFF)], riff_size=0xFFFFFFFF),
        # 5 GiB declared, 64 bytes held; the RIFF size field kept 32-bit.
        "bw64_large.wav": wav(b"BW64", [chunk(b"ds64", ds64(5 << 30, (5 << 30) + 1)), fmt,
                                        chunk(b"data", samples, size=0xFFFFFFFF)]),
        "rf64_negative_ds64.wav": wav(b"RF64", [chunk(b"ds64", ds64(0, 1 << 63)), fmt,
                                                chunk(b"data", samples, size=0xFFFFFFFF)]),
        "riff_no_data.wav": wav(b"RIFF", [fmt, info]),
        "data_header_cut.wav": wav(b"RIFF", [fmt]) + b"data\x10\0",
        "canonical_short.bin": b"ID3\4\0\0\0\0\0\x10" + bytes(20),
        "empty.bin": b"",
    }
    for name, data in seeds.items():
        write("fuzz_wav_layout", name, data)

    # Real writers' headers, cut to a few samples past the data chunk header.
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "tone.wav")
        run_tool(["sox", "-n", "-r", "8000", "-c", "2", "-b", "16", src, "synth", "0.01", "sine", "440"], src)
        real = {}
        for name, args in {
            "ffmpeg_tags.wav": ["-metadata", "title=t", "-metadata", "artist=a"],
            "ffmpeg_rf64.wav": ["-rf64", "always"],
            "ffmpeg_24bit.wav": ["-c:a", "pcm_s24le"],
            "ffmpeg_float.wav": ["-c:a", "pcm_f32le"],
        }.items():
            out = os.path.join(tmp, name)
            real[name] = run_tool(["ffmpeg", "-v", "quiet", "-y", "-i", src] + args + [out], out)
        out = os.path.join(tmp, "sox_8bit.wav")
        real["sox_8bit.wav"] = run_tool(["sox", src, "-b", "8", out], out)
        for name, data in real.items():
            at = data.find(b"data")
            write("fuzz_wav_layout", name, data[:at + 8 + 24] if at >= 0 else data[:128])
        # To a pipe: the file as the pipe left it, then cut.
        for name, cmd in {
            "ffmpeg_pipe.wav": ["ffmpeg", "-v", "quiet", "-i", src, "-f", "wav", "-"],
            "sox_pipe.wav": ["sox", src, "-t", "wav", "-"],
        }.items():
            data = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            at = data.find(b"data")
            write("fuzz_wav_layout", name, data[:at + 8 + 24])


# --- fuzz_flac_capture: 3 bytes of choices, then a FLAC file ---------------

def flac_seeds(rng):
    cases = [
        # name, channels, bits, block size, frames, noise, extra flac options
        ("mono8_b192", 1, 8, 192, 1000, 3, []),
        ("stereo16_b1152", 2, 16, 1152, 3000, 3, ["-T", "TITLE=take", "-T", "ARTIST=someone"]),
        ("stereo16_b4096_tags", 2, 16, 4096, 4500, 3, ["-T", "ALBUM=x", "--padding=64"]),
        ("stereo24_b576", 2, 24, 576, 1500, 3, []),
        ("mono24_b16", 1, 24, 16, 200, 3, ["--no-md5-sum"]),
        ("six16_b256", 6, 16, 256, 600, 3, []),
        ("mono8_b16384", 1, 8, 16384, 20000, 0, ["--lax"]),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, channels, bits, block, frames, noise, extra in cases:
            width = bits // 8
            raw = bytearray()
            for i in range(frames):
                for c in range(channels):
                    v = int(0.4 * (1 << (bits - 1)) * math.sin(i * (c + 1) * 0.05))
                    v += rng.randrange(-noise, noise + 1) if noise else 0
                    if bits == 8:
                        v += 128
                    raw += (v & ((1 << bits) - 1)).to_bytes(width, "little")
            src = os.path.join(tmp, name + ".raw")
            with open(src, "wb") as f:
                f.write(raw)
            out = os.path.join(tmp, name + ".flac")
            data = run_tool(["flac", "-s", "-f", "--force-raw-format", "--endian=little",
                             "--sign=" + ("unsigned" if bits == 8 else "signed"),
                             "--channels=%d" % channels, "--bps=%d" % bits, "--sample-rate=8000",
                             "-b", str(block)] + extra
                            + ([] if any(o.startswith("--padding") for o in extra) else ["--no-padding"])
                            + ["-o", out, src], out)
            write("fuzz_flac_capture", name + ".bin", bytes([2, 3, 40]) + data)
        # A frame damaged in the middle, a file cut inside a frame, metadata kept.
        data = bytearray(data)
        mid = len(data) // 2
        data[mid:mid + 6] = b"\xff\xf8\x00\x00\x00\x00"
        write("fuzz_flac_capture", "damaged_frame.bin", bytes([1, 0, 255]) + bytes(data))
        write("fuzz_flac_capture", "cut_in_frame.bin", bytes([3, 200, 1]) + bytes(data[:len(data) * 2 // 3]))
    write("fuzz_flac_capture", "not_flac.bin", bytes([0, 1, 1]) + b"RIFF\0\0\0\0WAVE")


def ar_record(ids, entries):
    data = struct.pack("<BLLL", len(entries), *ids)
    for confidence, checksum in entries:
        data += struct.pack("<BLL", confidence, checksum, 0x0FF5E7)
    return data


def ar_response_seeds():
    ids = (0x000013AD, 0x000044D3, 0x0C002103)
    three = [ar_record(ids, [(5, 0x4A052D32), (3, 0x1F2ABFCB), (0, 0)]),
             ar_record(ids, [(2, 0x49A0D88D), (4, 0x9C2D041D), (2, 0x3A99C4F2)]),
             ar_record(ids, [(9, 0x12345678), (9, 0x9ABCDEF0), (9, 0x0BADF00D)])]
    write("fuzz_ar_response", "three_records.bin", b"".join(three))
    write("fuzz_ar_response", "one_track.bin", ar_record((1, 3, 0x02000001), [(1, 0xDEADBEEF)]))
    write("fuzz_ar_response", "cut.bin", bytes([3, 1, 2]))


def ripper_log_seeds():
    logs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "logs")
    for name in sorted(os.listdir(logs)):
        with open(os.path.join(logs, name), "rb") as f:
            write("fuzz_ripper_log", name.replace(".log", ".txt"), f.read())


def main():
    rng = random.Random(20240611)
    settings_seeds()
    merge_seeds(rng)
    path_seeds()
    wav_layout_seeds(random.Random(7))
    flac_seeds(random.Random(11))
    ar_response_seeds()
    ripper_log_seeds()


if __name__ == "__main__":
    main()
