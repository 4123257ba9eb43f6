#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads an output with readers that owe nothing to the program's own writers (Pillow, ezdxf,
Python's zipfile, the file formats' own chunk layouts) and prints what it found, one "key value"
line each, for the tests to compare.

    outputfacts.py FILE [REFERENCE.png [#rrggbb]]

With a reference PNG (the same drawing at the same size), a raster file's mean difference from it
per channel (0-255) is printed too, the reference laid on the colour given first when there is one.
"""
import struct
import sys
import zipfile


def fail(message):
    print("error " + message)
    sys.exit(1)


def png_chunks(data):
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind.decode("latin-1"), data[at + 8:at + 8 + length]
        at += 12 + length


def riff_chunks(data):
    at = 12
    while at + 8 <= len(data):
        kind, length = struct.unpack("<4sI", data[at:at + 8])
        yield kind.decode("latin-1"), data[at + 8:at + 8 + length]
        at += 8 + length + (length & 1)


def raster_facts(path, data, reference, background):
    from PIL import Image, ImageChops, ImageStat
    image = Image.open(path)
    image.load()
    print("format", image.format.lower())
    print("width", image.width)
    print("height", image.height)
    print("mode", image.mode)
    print("corner", ",".join(str(v) for v in image.convert("RGBA").getpixel((image.width - 1, image.height - 1))))
    if image.format == "PNG":
        for kind, body in png_chunks(data):
            if kind == "pHYs":
                x, y, unit = struct.unpack(">IIB", body)
                print("phys_x", x)
                print("phys_y", y)
                print("phys_unit", unit)
    elif image.format == "JPEG":
        from PIL import JpegImagePlugin
        print("jfif_unit", image.info.get("jfif_unit", -1))
        density = image.info.get("jfif_density", (0, 0))
        print("density_x", density[0])
        print("density_y", density[1])
        print("progressive", 1 if image.info.get("progressive") or image.info.get("progression") else 0)
        print("sampling", {0: "4:4:4", 1: "4:2:2", 2: "4:2:0"}.get(JpegImagePlugin.get_sampling(image), "other"))
        print("icc", 1 if image.info.get("icc_profile") else 0)
    elif image.format == "WEBP":
        kinds = [kind for kind, _ in riff_chunks(data)]
        print("lossless", 1 if "VP8L" in kinds else 0)
        print("alpha_chunk", 1 if "ALPH" in kinds else 0)
    if reference:
        ref = Image.open(reference).convert("RGBA")
        if background:
            colour = tuple(int(background[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
            ref = Image.alpha_composite(Image.new("RGBA", ref.size, colour), ref)
        got = image.convert("RGBA")
        if got.size != ref.size:
            print("mean_difference 255")
            return
        if not background:
            # Pixels no one sees may keep any colour: compare what shows, premultiplied.
            def shown(img):
                black = Image.new("RGBA", img.size, (0, 0, 0, 255))
                return Image.alpha_composite(black, img).convert("RGB"), img.getchannel("A")
            got_rgb, got_a = shown(got)
            ref_rgb, ref_a = shown(ref)
            stats = ImageStat.Stat(ImageChops.difference(got_rgb, ref_rgb)).mean
            stats.append(ImageStat.Stat(ImageChops.difference(got_a, ref_a)).mean[0])
        else:
            stats = ImageStat.Stat(ImageChops.difference(got.convert("RGB"), ref.convert("RGB"))).mean
        print("mean_difference %.3f" % max(stats))
        worst = ImageChops.difference(got.convert("RGB"), ref.convert("RGB")).getextrema()
        print("max_difference", max(high for _, high in worst))


def dxf_facts(path):
    import ezdxf
    from ezdxf import bbox
    document = ezdxf.readfile(path)
    modelspace = document.modelspace()
    entities = list(modelspace)
    print("format dxf")
    print("dxf_version", document.dxfversion)
    print("insunits", document.header.get("$INSUNITS", 0))
    print("entities", len(entities))
    print("entity_types", ",".join(sorted({e.dxftype() for e in entities})) or "-")
    extents = bbox.extents(modelspace, fast=False)
    if extents.has_data:
        print("extent_width %.3f" % extents.size.x)
        print("extent_height %.3f" % extents.size.y)
        print("extent_min_x %.3f" % extents.extmin.x)
        print("extent_min_y %.3f" % extents.extmin.y)


def zip_facts(path):
    with zipfile.ZipFile(path) as archive:
        print("format zip")
        bad = archive.testzip()
        print("whole", 1 if bad is None else 0)
        for info in archive.infolist():
            method = {zipfile.ZIP_STORED: "stored", zipfile.ZIP_DEFLATED: "deflated"}.get(info.compress_type, "other")
            print("member %s\t%s\t%d" % (info.filename, method, info.file_size))


def main():
    if len(sys.argv) < 2:
        fail("usage: outputfacts.py FILE [REFERENCE.png [#rrggbb]]")
    path = sys.argv[1]
    reference = sys.argv[2] if len(sys.argv) > 2 else None
    background = sys.argv[3] if len(sys.argv) > 3 else None
    with open(path, "rb") as handle:
        data = handle.read()
    if data.startswith(b"PK"):
        zip_facts(path)
    elif data[:8] == b"\x89PNG\r\n\x1a\n" or data[:3] == b"\xff\xd8\xff" or (data[:4] == b"RIFF" and data[8:12] == b"WEBP"):
        raster_facts(path, data, reference, background)
    elif b"SECTION" in data[:4096]:
        dxf_facts(path)
    else:
        fail("not a file this reader knows")


if __name__ == "__main__":
    main()
