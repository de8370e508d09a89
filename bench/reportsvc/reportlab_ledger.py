#!/usr/bin/env python3
"""The ReportLab peer of the ledger benchmark.

Lays out the general ledger (日记账) with platypus: rows grouped by account, a heading row and
a subtotal row per account, a grand total at the end, the title, the column headings and the
page number drawn on every page, in the same font and column widths as the Dorvik sample.
Reading the rows and formatting their texts happen before the clock starts; the printed time
covers building the tables, laying them out on pages and writing the PDF.

The rows go into tables of at most 40 rows each: one platypus Table of 100,000 rows is split
again and again as pages fill, which takes far longer; a ReportLab user would chunk it.

Usage: reportlab_ledger.py ROWS.csv OUT.pdf FONT_FILE
ROWS.csv: entry_date, account, account_name, voucher_no, summary, debit, credit (no heading),
ordered by account.
Prints: "<pages> <seconds>".
"""
import csv
import sys
import time

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.platypus import SimpleDocTemplate, Table, TableStyle

FONT = "ReportFont"
WIDTHS = [22 * mm, 25 * mm, 63 * mm, 25 * mm, 25 * mm, 30 * mm]
HEADINGS = ["日期", "凭证号", "摘要", "借方", "贷方", "余额"]
CHUNK = 40


def money(value):
    return "{:,.2f}".format(value)


def read_rows(path):
    """The table rows as texts, with the style of each special row, before the clock."""
    rows, styles = [], []
    account, balance, debit_sum, credit_sum = None, 0.0, 0.0, 0.0
    total_debit, total_credit = 0.0, 0.0

    def close_group():
        styles.append(("subtotal", len(rows)))
        rows.append(["", "", "本科目合计", money(debit_sum), money(credit_sum), money(balance)])

    with open(path, newline="", encoding="utf-8") as f:
        for date, code, name, voucher, summary, debit, credit in csv.reader(f):
            debit, credit = float(debit or 0), float(credit or 0)
            if code != account:
                if account is not None:
                    close_group()
                account, balance, debit_sum, credit_sum = code, 0.0, 0.0, 0.0
                styles.append(("group", len(rows)))
                rows.append([code + " " + name, "", "", "", "", ""])
            balance += debit - credit
            debit_sum += debit
            credit_sum += credit
            total_debit += debit
            total_credit += credit
            rows.append([date, voucher, summary, money(debit), money(credit), money(balance)])
    if account is not None:
        close_group()
    styles.append(("total", len(rows)))
    rows.append(["", "", "总计", money(total_debit), money(total_credit),
                 money(total_debit - total_credit)])
    return rows, styles


def tables(rows, styles):
    kinds = dict((index, kind) for kind, index in styles)
    story = []
    for start in range(0, len(rows), CHUNK):
        chunk = rows[start:start + CHUNK]
        commands = [("FONT", (0, 0), (-1, -1), FONT, 8),
                    ("ALIGN", (3, 0), (5, -1), "RIGHT"),
                    ("LINEBELOW", (0, 0), (-1, -1), 0.25, colors.grey),
                    ("TOPPADDING", (0, 0), (-1, -1), 1), ("BOTTOMPADDING", (0, 0), (-1, -1), 1)]
        for offset in range(len(chunk)):
            kind = kinds.get(start + offset)
            if kind == "group":
                commands += [("SPAN", (0, offset), (-1, offset)),
                             ("BACKGROUND", (0, offset), (-1, offset), colors.whitesmoke)]
            elif kind in ("subtotal", "total"):
                commands += [("LINEABOVE", (0, offset), (-1, offset), 0.75, colors.black)]
        table = Table(chunk, colWidths=WIDTHS)
        table.setStyle(TableStyle(commands))
        story.append(table)
    return story


def page_frame(c, doc):
    width, height = A4
    c.saveState()
    c.setFont(FONT, 14)
    c.drawCentredString(width / 2, height - 18 * mm, "日记账")
    c.setFont(FONT, 8)
    x = 10 * mm
    for heading, column in zip(HEADINGS, WIDTHS):
        c.drawString(x + 1 * mm, height - 26 * mm, heading)
        x += column
    c.line(10 * mm, height - 27 * mm, width - 10 * mm, height - 27 * mm)
    c.drawCentredString(width / 2, 8 * mm, "第 %d 页" % doc.page)
    c.restoreState()


def main():
    rows_path, out_path, font_file = sys.argv[1:4]
    pdfmetrics.registerFont(TTFont(FONT, font_file, subfontIndex=0))
    rows, styles = read_rows(rows_path)
    start = time.perf_counter()
    doc = SimpleDocTemplate(out_path, pagesize=A4, leftMargin=10 * mm, rightMargin=10 * mm,
                            topMargin=30 * mm, bottomMargin=15 * mm, pageCompression=1)
    doc.build(tables(rows, styles), onFirstPage=page_frame, onLaterPages=page_frame)
    print(doc.page, time.perf_counter() - start)


if __name__ == "__main__":
    main()
