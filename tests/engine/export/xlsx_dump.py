"""Prints what openpyxl reads from a workbook, one fact a line, fields separated by tabs, for
the data workbook tests:

    sheet name=NAME freeze=A2 filter=A1:F9 maxrow=9
    row sheet=NAME row=3 level=1
    cell sheet=NAME at=D3 type=n format=#,##0.00 bold=0 value=100.5 cached=100.5

Cell types are openpyxl's: n number, s text, b boolean, f formula (value is the formula, cached
the value stored with it), d date. Values are written with repr().
"""
import sys

import openpyxl


def fact(kind, **fields):
    print("\t".join([kind] + [f"{key}={value}" for key, value in fields.items()]))


def main(path):
    formulas = openpyxl.load_workbook(path)
    cached = openpyxl.load_workbook(path, data_only=True)
    for sheet in formulas.worksheets:
        values = cached[sheet.title]
        fact("sheet", name=sheet.title, freeze=sheet.freeze_panes,
             filter=sheet.auto_filter.ref, maxrow=sheet.max_row)
        for row in sheet.iter_rows():
            number = row[0].row
            fact("row", sheet=sheet.title, row=number,
                 level=sheet.row_dimensions[number].outline_level)
            for cell in row:
                if cell.value is None:
                    continue
                kept = values[cell.coordinate].value
                fact("cell", sheet=sheet.title, at=cell.coordinate, type=cell.data_type,
                     format=cell.number_format, bold=int(bool(cell.font.b)),
                     value=repr(cell.value), cached=repr(kept))


if __name__ == "__main__":
    main(sys.argv[1])
