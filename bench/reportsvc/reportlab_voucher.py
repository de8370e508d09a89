#!/usr/bin/env python3
"""The ReportLab peer of the voucher benchmark.

Draws the pages of a prepared report (".frp", written by `dorvik render --format frp`) with
ReportLab: the same objects at the same places with the same font, every text already
computed. Reading the prepared report happens before the clock starts; the printed time covers
drawing and writing the PDF.

Usage: reportlab_voucher.py PREPARED.frp OUT.pdf FONT_FILE
Prints: "<pages> <seconds>".
"""
import json
import sys
import time

from reportlab.graphics.barcode import code128
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

FONT = "ReportFont"
PADDING = 0.5 * mm


def colour(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


def draw_text(c, height, o):
    x, y, w, h = o["x"] * mm, height - (o["y"] + o["height"]) * mm, o["width"] * mm, o["height"] * mm
    fill = o.get("fill", "none")
    if fill != "none":
        c.setFillColorRGB(*colour(fill))
        c.rect(x, y, w, h, stroke=0, fill=1)
    text = o.get("text", "")
    font = o.get("font", {})
    size = font.get("size", 10)
    if text:
        c.setFillColorRGB(*colour(o.get("textColor", "#000000")))
        c.setFont(FONT, size)
        valign = o.get("verticalAlign", "top")
        ascent, descent = pdfmetrics.getAscentDescent(FONT, size)
        if valign == "center":
            base = y + h / 2 - (ascent + descent) / 2
        elif valign == "bottom":
            base = y + PADDING - descent
        else:
            base = y + h - PADDING - ascent
        align = o.get("align", "left")
        if align == "center":
            c.drawCentredString(x + w / 2, base, text)
        elif align == "right":
            c.drawRightString(x + w - PADDING, base, text)
        else:
            c.drawString(x + PADDING, base, text)
    frame = o.get("frame", {})
    sides = frame.get("sides", [])
    if sides:
        c.setStrokeColorRGB(*colour(frame.get("color", "#000000")))
        c.setLineWidth(frame.get("width", 1))
        if "left" in sides:
            c.line(x, y, x, y + h)
        if "right" in sides:
            c.line(x + w, y, x + w, y + h)
        if "top" in sides:
            c.line(x, y + h, x + w, y + h)
        if "bottom" in sides:
            c.line(x, y, x + w, y)


def draw_line(c, height, o):
    pen = o.get("pen", {})
    c.setStrokeColorRGB(*colour(pen.get("color", "#000000")))
    c.setLineWidth(pen.get("width", 1))
    c.line(o["x"] * mm, height - o["y"] * mm, (o["x"] + o["width"]) * mm,
           height - (o["y"] + o["height"]) * mm)


def draw_shape(c, height, o):
    pen = o.get("outline", {})
    c.setStrokeColorRGB(*colour(pen.get("color", "#000000")))
    c.setLineWidth(pen.get("width", 1))
    c.rect(o["x"] * mm, height - (o["y"] + o["height"]) * mm, o["width"] * mm, o["height"] * mm,
           stroke=1, fill=0)


def draw_barcode(c, height, o):
    value = o.get("value", "")
    text_height = 3 * mm if o.get("showText", True) else 0
    bar_height = o["height"] * mm - text_height
    barcode = code128.Code128(value, barHeight=bar_height, quiet=False)
    barcode.barWidth = o["width"] * mm / max(barcode.width / barcode.barWidth, 1)
    barcode.validate()
    barcode.computeSize()
    x, y = o["x"] * mm, height - (o["y"] + o["height"]) * mm
    barcode.drawOn(c, x, y + text_height)
    if text_height:
        c.setFillColorRGB(0, 0, 0)
        c.setFont(FONT, 7)
        c.drawCentredString(x + o["width"] * mm / 2, y + 0.5 * mm, value)


DRAW = {"text": draw_text, "line": draw_line, "shape": draw_shape, "barcode": draw_barcode}


def main():
    prepared_path, out_path, font_file = sys.argv[1:4]
    with open(prepared_path, encoding="utf-8") as f:
        prepared = json.load(f)
    pdfmetrics.registerFont(TTFont(FONT, font_file, subfontIndex=0))
    start = time.perf_counter()
    c = canvas.Canvas(out_path, pageCompression=1)
    for page in prepared["pages"]:
        paper = page.get("paper", {})
        width, height = paper.get("width", 210) * mm, paper.get("height", 297) * mm
        c.setPageSize((width, height))
        for o in page.get("objects", []):
            DRAW[o["kind"]](c, height, o)
        c.showPage()
    c.save()
    print(len(prepared["pages"]), time.perf_counter() - start)


if __name__ == "__main__":
    main()
