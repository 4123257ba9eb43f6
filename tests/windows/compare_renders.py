#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The Windows check's comparison of two folders of PNGs of the same drawings, one from the Linux
# build (librsvg) and one from the Windows build (libvips's DLL) under Wine: every Windows PNG must
# have the Linux PNG's size, and at most LIMIT of its pixels may differ from the Linux one's by more
# than THRESHOLD in a channel (compared premultiplied, so that the colour of a transparent pixel
# does not count). Prints a table and its totals; exits 1 when a PNG is missing or fails.
#   compare_renders.py <linux folder> <windows folder>
import pathlib
import sys

import numpy
from PIL import Image

THRESHOLD = 24
LIMIT = 0.005  # 0.5 %


def pixels(path):
    image = numpy.asarray(Image.open(path).convert("RGBA"), dtype=numpy.int32)
    alpha = image[..., 3:4]
    return numpy.concatenate([(image[..., :3] * alpha + 127) // 255, alpha], axis=2)


def main():
    linux, windows = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    names = sorted(p.name for p in linux.glob("*.png"))
    if not names:
        print(f"  FAILED: no PNGs in {linux}")
        return 1
    failed = 0
    total_pixels = total_off = 0
    worst = (0.0, "")
    print(f"  {'drawing':<44} {'Linux size':>11} {'Windows size':>13} {'pixels off by > 24':>19}")
    for name in names:
        theirs = windows / name
        ours = pixels(linux / name)
        size = f"{ours.shape[1]} x {ours.shape[0]}"
        if not theirs.exists():
            print(f"  {name:<44} {size:>11} {'missing':>13} {'':>19}  FAILED")
            failed += 1
            continue
        other = pixels(theirs)
        other_size = f"{other.shape[1]} x {other.shape[0]}"
        if other.shape != ours.shape:
            print(f"  {name:<44} {size:>11} {other_size:>13} {'':>19}  FAILED: another size")
            failed += 1
            continue
        off = int((numpy.abs(ours - other).max(axis=2) > THRESHOLD).sum())
        share = off / (ours.shape[0] * ours.shape[1])
        total_pixels += ours.shape[0] * ours.shape[1]
        total_off += off
        worst = max(worst, (share, name))
        verdict = "" if share <= LIMIT else "  FAILED: over 0.5 %"
        failed += share > LIMIT
        print(f"  {name:<44} {size:>11} {other_size:>13} {share * 100:>18.3f}%{verdict}")
    print(f"  {len(names)} drawings, {len(names) - failed} within the limits; of all {total_pixels} pixels "
          f"{total_off} ({total_off / max(total_pixels, 1) * 100:.4f} %) differ by more than {THRESHOLD}; "
          f"the most in one drawing {worst[0] * 100:.3f} % ({worst[1]})")
    return 1 if failed else 0


sys.exit(main())
