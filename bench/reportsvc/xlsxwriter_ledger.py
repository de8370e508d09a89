#!/usr/bin/env python3
"""The xlsxwriter peer of the workbook benchmark.

Writes the general ledger's data workbook as `dorvik render --format xlsx` does, with Python's
xlsxwriter in constant-memory mode: the column headings (bold, frozen, with an autofilter), per
account a bold heading row, its entries (a date cell, two texts, the debit or the credit as a
number, the running balance as a formula with its value), a subtotal row of SUBTOTAL formulas,
and the grand total; outline levels per account, the same number formats and column widths.
Reading the rows and working out every cell (values, formulas, their results) happen before the
clock starts; the printed time covers writing the workbook only.

Usage: xlsxwriter_ledger.py ROWS.csv OUT.xlsx
ROWS.csv: entry_date, account, account_name, voucher_no, summary, debit, credit (no heading),
ordered by account.
Prints: "<rows> <seconds>".
"""
import csv
import datetime
import sys
import time

import xlsxwriter

WIDTHS_MM = [22, 25, 63, 25, 25, 30]
HEADINGS = ["日期", "凭证号", "摘要", "借方", "贷方", "余额"]
UNITS_PER_MM = 96 / 25.4 / 7


def number(text):
    return float(text) if text else None


def cells_of(path):
    """Every row of the workbook as (outline level, [(column, kind, value, format, result)])."""
    rows = []
    sheet_row = 1  # the next row below the headings, 0-based

    def add(level, cells):
        nonlocal sheet_row
        rows.append((level, cells))
        sheet_row += 1

    with open(path, newline="", encoding="utf-8") as file:
        entries = list(csv.reader(file))
    grand_debit = grand_credit = 0.0
    account = None
    start = 0
    debit_total = credit_total = 0.0

    def close():
        first, last = start + 1, sheet_row
        add(0, [(2, "s", "本科目合计", "bold", None),
                (3, "f", f"=SUBTOTAL(9,D{first}:D{last})", "money_bold", debit_total),
                (4, "f", f"=SUBTOTAL(9,E{first}:E{last})", "money_bold", credit_total),
                (5, "f", f"=(SUBTOTAL(9,D{first}:D{last})-SUBTOTAL(9,E{first}:E{last}))",
                 "money_bold", debit_total - credit_total)])

    first_data = sheet_row + 1
    for date, code, name, voucher, summary, debit, credit in entries:
        if code != account:
            if account is not None:
                close()
            account = code
            start = sheet_row
            debit_total = credit_total = 0.0
            add(0, [(0, "s", f"{code} {name}", "bold", None)])
        debit, credit = number(debit), number(credit)
        debit_total += debit or 0
        credit_total += credit or 0
        grand_debit += debit or 0
        grand_credit += credit or 0
        row = sheet_row + 1
        cells = [(0, "d", datetime.datetime.strptime(date, "%Y-%m-%d"), "date", None),
                 (1, "s", voucher, None, None), (2, "s", summary, None, None)]
        if debit is not None:
            cells.append((3, "n", debit, "money", None))
        if credit is not None:
            cells.append((4, "n", credit, "money", None))
        cells.append((5, "f", f"=(SUM(D{start + 1}:D{row})-SUM(E{start + 1}:E{row}))", "money",
                      debit_total - credit_total))
        add(1, cells)
    if account is not None:
        close()
    last = sheet_row
    add(0, [(2, "s", "总计", "bold", None),
            (3, "f", f"=SUBTOTAL(9,D{first_data}:D{last})", "money_bold", grand_debit),
            (4, "f", f"=SUBTOTAL(9,E{first_data}:E{last})", "money_bold", grand_credit),
            (5, "f", f"=(SUBTOTAL(9,D{first_data}:D{last})-SUBTOTAL(9,E{first_data}:E{last}))",
             "money_bold", grand_debit - grand_credit)])
    return rows, len(entries)


def write(rows, out):
    workbook = xlsxwriter.Workbook(out, {"constant_memory": True})
    sheet = workbook.add_worksheet("日记账")
    formats = {
        None: None,
        "bold": workbook.add_format({"bold": True}),
        "date": workbook.add_format({"num_format": "yyyy-mm-dd"}),
        "money": workbook.add_format({"num_format": "#,##0.00"}),
        "money_bold": workbook.add_format({"num_format": "#,##0.00", "bold": True}),
    }
    for column, width in enumerate(WIDTHS_MM):
        sheet.set_column(column, column, width * UNITS_PER_MM)
    sheet.outline_settings(True, True, True, False)
    sheet.freeze_panes(1, 0)
    for column, heading in enumerate(HEADINGS):
        sheet.write_string(0, column, heading, formats["bold"])
    for r, (level, cells) in enumerate(rows, start=1):
        sheet.set_row(r, None, None, {"level": level})
        for column, kind, value, style, result in cells:
            style = formats[style]
            if kind == "s":
                sheet.write_string(r, column, value, style)
            elif kind == "n":
                sheet.write_number(r, column, value, style)
            elif kind == "d":
                sheet.write_datetime(r, column, value, style)
            else:
                sheet.write_formula(r, column, value, style, result)
    sheet.autofilter(0, 0, len(rows), len(HEADINGS) - 1)
    workbook.close()


def main():
    rows, entries = cells_of(sys.argv[1])
    started = time.perf_counter()
    write(rows, sys.argv[2])
    print(entries, time.perf_counter() - started)


if __name__ == "__main__":
    main()
