"""The Python ctypes host of examples/ against the built libdorvik.so and a real encrypted
database made with the sqlcipher command line.

    python3 python_host_test.py LIBDORVIK EXAMPLES_FOLDER
"""

import os
import sqlite3  # loaded first on purpose: the plain SQLite must not take over the library's
import subprocess
import sys
import tempfile
import unittest

LIBRARY, EXAMPLES = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
sys.path.insert(0, EXAMPLES)
import dorvik_host  # noqa: E402

PASSWORD = "py'secret; x"


def make_database(path, password):
    """An encrypted database with the template table, made by the sqlcipher command line; the
    key goes through standard input, never the command line."""
    key = password.replace("'", "''")
    script = ("PRAGMA key = '%s';\n"
              "CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB);\n" % key)
    subprocess.run(["sqlcipher", path], input=script.encode("utf-8"), check=True,
                   stdout=subprocess.DEVNULL)


class PythonHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dorvik = dorvik_host.Dorvik(LIBRARY)

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.database = os.path.join(self.folder.name, "tavuzen.mdb")
        make_database(self.database, PASSWORD)

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_import_then_export_copies_the_bytes(self):
        data = b'{"format": "tavora-report"}\x00\xff binary tail'
        source = self.write("in.frf", data)
        result, messages = self.dorvik.import_report(self.database, "财务", "O'Brien 凭证", source,
                                                     password=PASSWORD)
        self.assertEqual((result, messages), (0, []))
        result, messages = self.dorvik.export_report(self.database, "财务", "O'Brien 凭证",
                                                     self.path("out.frf"), password=PASSWORD)
        self.assertEqual((result, messages), (0, []))
        self.assertEqual(self.read("out.frf"), data)

    def test_the_database_stays_encrypted(self):
        self.dorvik.import_report(self.database, "m", "n", self.write("in.frf", b"x"),
                                  password=PASSWORD)
        with self.assertRaises(sqlite3.DatabaseError):
            sqlite3.connect(self.database).execute("SELECT * FROM ts_report").fetchall()

    def test_a_wrong_password_is_reported_without_the_password(self):
        result, messages = self.dorvik.export_report(self.database, "m", "n",
                                                     self.path("out.frf"), password="wrong")
        self.assertEqual(result, 0)
        self.assertEqual([kind for kind, _ in messages], ["message", "message"])
        self.assertIn("file is encrypted or is not a database", messages[0][1])
        self.assertTrue(messages[1][1].startswith("导出模板出错!"))
        self.assertFalse(any("wrong" in text for _, text in messages))
        self.assertFalse(os.path.exists(self.path("out.frf")))

    def test_an_import_of_a_missing_file_says_so(self):
        result, messages = self.dorvik.import_report(self.database, "m", "n",
                                                     self.path("missing.frf"), password=PASSWORD)
        self.assertEqual(result, 0)
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0][1].startswith("导入模板出错!Cannot open file"))

    def test_none_is_the_empty_text(self):
        result, messages = self.dorvik.export_report(None, None, None, None, password=None)
        self.assertEqual(result, 0)
        self.assertEqual(len(messages), 2)

    def test_an_empty_query_fails_without_a_window(self):
        os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
        for call in (self.dorvik.print_view_report, self.dorvik.design_report):
            result, messages = call(self.database, "m", "n", "", password=PASSWORD,
                                    window=0x3c00007)
            self.assertEqual((result, messages), (-1, []))

    def test_a_host_with_the_plain_sqlite_loaded_globally_is_refused_without_a_crash(self):
        # The plain libsqlite3 in the global scope would lend the library its functions.
        script = ("import ctypes, sys\n"
                  "ctypes.CDLL('libsqlite3.so.0', mode=ctypes.RTLD_GLOBAL)\n"
                  "sys.path.insert(0, sys.argv[1])\n"
                  "import dorvik_host\n"
                  "d = dorvik_host.Dorvik(sys.argv[2])\n"
                  "print(d.export_report(sys.argv[3], 'm', 'n', sys.argv[4], sys.argv[5])[0])\n")
        try:
            ctypes_probe = __import__("ctypes")
            ctypes_probe.CDLL("libsqlite3.so.0")
        except OSError:
            self.skipTest("no libsqlite3.so.0 on this machine")
        child = subprocess.run([sys.executable, "-c", script, EXAMPLES, LIBRARY, self.database,
                                self.path("out.frf"), PASSWORD],
                               capture_output=True, timeout=60)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.strip(), b"-1")
        self.assertIn(b"plain SQLite library", child.stderr)
        self.assertFalse(os.path.exists(self.path("out.frf")))


if __name__ == "__main__":
    unittest.main()
