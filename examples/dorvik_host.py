#!/usr/bin/env python3
"""A small host application of libdorvik.so, written with ctypes.

It loads the library, declares the four exports with their argument types and calls them the
way a host program does. Messages that the library would show in a message box are read back
through the DORVIK_DIALOGS_LOG hook and returned, so a script can act on them.

    python3 dorvik_host.py LIB import DB MODULE NAME FILE
    python3 dorvik_host.py LIB export DB MODULE NAME FILE
    python3 dorvik_host.py LIB preview DB MODULE NAME SQL

The database password is taken from the environment variable DORVIK_PASSWORD.
"""

import ctypes
import os
import sys
import tempfile


class Dorvik:
    """The four exports of libdorvik.so. Texts are passed as UTF-8; None is the empty text."""

    def __init__(self, library_path):
        self._lib = ctypes.CDLL(library_path)
        window_call = [ctypes.c_uint32] + [ctypes.c_char_p] * 7
        file_call = [ctypes.c_char_p] * 7
        for name, arguments in (("DesignReport", window_call), ("PrintViewReport", window_call),
                                ("ExportReport", file_call), ("ImportReport", file_call)):
            function = getattr(self._lib, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int32

    @staticmethod
    def _text(value):
        return None if value is None else os.fsencode(value)

    def _call(self, name, *arguments):
        """Runs one export and returns (result, messages): messages as (kind, text) pairs."""
        fd, log = tempfile.mkstemp(prefix="dorvik-messages-")
        os.close(fd)
        previous = os.environ.get("DORVIK_DIALOGS_LOG")
        os.environ["DORVIK_DIALOGS_LOG"] = log
        try:
            result = getattr(self._lib, name)(*arguments)
            with open(log, "rb") as f:
                content = f.read().decode("utf-8", "replace")
        finally:
            if previous is None:
                del os.environ["DORVIK_DIALOGS_LOG"]
            else:
                os.environ["DORVIK_DIALOGS_LOG"] = previous
            os.remove(log)
        return result, parse_log(content)

    def import_report(self, database, module, name, template_file, password=None):
        return self._call("ImportReport", None, None, self._text(password), self._text(database),
                          self._text(module), self._text(name), self._text(template_file))

    def export_report(self, database, module, name, template_file, password=None):
        return self._call("ExportReport", None, None, self._text(password), self._text(database),
                          self._text(module), self._text(name), self._text(template_file))

    def print_view_report(self, database, module, name, sql, password=None, window=0):
        return self._call("PrintViewReport", window, None, None, self._text(password),
                          self._text(database), self._text(module), self._text(name),
                          self._text(sql))

    def design_report(self, database, module, name, sql, password=None, window=0):
        return self._call("DesignReport", window, None, None, self._text(password),
                          self._text(database), self._text(module), self._text(name),
                          self._text(sql))


def parse_log(content):
    """The records of a DORVIK_DIALOGS_LOG file: kind, tab, text with \\\\ \\n \\r \\t escaped."""
    escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}
    records = []
    for line in content.split("\n"):
        if "\t" not in line:
            continue
        kind, escaped = line.split("\t", 1)
        text, i = [], 0
        while i < len(escaped):
            if escaped[i] == "\\" and i + 1 < len(escaped):
                text.append(escapes.get(escaped[i + 1], escaped[i + 1]))
                i += 2
            else:
                text.append(escaped[i])
                i += 1
        records.append((kind, "".join(text)))
    return records


def main(argv):
    if len(argv) != 7 or argv[2] not in ("import", "export", "preview", "design"):
        sys.stderr.write(__doc__)
        return 2
    library, command, database, module, name, last = argv[1:]
    dorvik = Dorvik(library)
    password = os.environ.get("DORVIK_PASSWORD")
    call = {"import": dorvik.import_report, "export": dorvik.export_report,
            "preview": dorvik.print_view_report, "design": dorvik.design_report}[command]
    result, messages = call(database, module, name, last, password=password)
    for kind, text in messages:
        sys.stderr.write("%s: %s\n" % (kind, text))
    return 0 if result == 0 and not messages else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
