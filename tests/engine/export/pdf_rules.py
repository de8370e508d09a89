#!/usr/bin/python3
"""Checks a PDF against the rules of PDF/A-2b and PDF/UA-1 that a program can check.

Usage: pdf_rules.py [--archive] [--tagged] FILE
Prints one line per broken rule and exits 1 when there is any; exits 0 when the file keeps them.
  --archive  XMP identification and document information, sRGB output intent, document /ID,
             fonts embedded with ToUnicode, no transparency.
  --tagged   /MarkInfo, /Lang, a structure tree whose parent tree matches the marked content,
             every content item tagged or an artifact, alternative text on figures.
"""
import sys
import xml.etree.ElementTree as ElementTree

import pikepdf

NS = {
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
}
PAINTING = {"Tj", "TJ", "'", '"', "S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh", "Do", "BI"}


def xmp_value(root, path):
    found = root.find(".//rdf:Description/" + path, NS)
    if found is None:
        return None
    alternative = found.find(".//rdf:li", NS)
    return (alternative if alternative is not None else found).text or ""


def check_archive(pdf, problems):
    root = pdf.Root
    if "/Metadata" not in root:
        problems.append("no XMP metadata in the catalog")
    else:
        try:
            xmp = ElementTree.fromstring(root.Metadata.read_bytes())
        except ElementTree.ParseError as error:
            problems.append(f"XMP is not well-formed: {error}")
            xmp = None
        if xmp is not None:
            if xmp_value(xmp, "pdfaid:part") != "2":
                problems.append("XMP pdfaid:part is not 2")
            if xmp_value(xmp, "pdfaid:conformance") != "B":
                problems.append("XMP pdfaid:conformance is not B")
            info = pdf.trailer.get("/Info", {})
            for key, path in (("/Title", "dc:title"), ("/Producer", "pdf:Producer"),
                              ("/Creator", "xmp:CreatorTool")):
                if key in info and str(info[key]) != xmp_value(xmp, path):
                    problems.append(f"Info {key} {str(info[key])!r} differs from XMP {path}")
    intents = [i for i in root.get("/OutputIntents", []) if i.get("/S") == "/GTS_PDFA1"]
    if len(intents) != 1:
        problems.append("not exactly one GTS_PDFA1 output intent")
    else:
        profile = intents[0].get("/DestOutputProfile")
        data = profile.read_bytes() if profile is not None else b""
        if profile is None or profile.get("/N") != 3 or data[36:40] != b"acsp" or \
                data[16:20] != b"RGB ":
            problems.append("the output intent has no RGB ICC profile")
    ids = pdf.trailer.get("/ID")
    if ids is None or len(ids) != 2 or any(len(bytes(i)) != 16 for i in ids):
        problems.append("no document /ID of two 16-byte strings")
    if pdf.is_encrypted:
        problems.append("encrypted")
    for number, obj in enumerate(pdf.objects):
        if not isinstance(obj, (pikepdf.Dictionary, pikepdf.Stream)):
            continue
        kind = obj.get("/Type")
        subtype = obj.get("/Subtype")
        if "/SMask" in obj and obj.SMask != "/None":
            problems.append(f"object {number} has a soft mask")
        group = obj.get("/Group")
        if group is not None and group.get("/S") == "/Transparency":
            problems.append(f"object {number} has a transparency group")
        if kind == "/ExtGState":
            for key in ("/CA", "/ca"):
                if key in obj and float(obj[key]) < 1:
                    problems.append(f"object {number} sets {key} below 1")
            if obj.get("/BM", "/Normal") not in ("/Normal", "/Compatible"):
                problems.append(f"object {number} uses blend mode {obj.BM}")
        if kind == "/Font" and subtype in ("/Type0", "/TrueType", "/Type1"):
            if "/ToUnicode" not in obj:
                problems.append(f"font {obj.get('/BaseFont')} has no ToUnicode")
            fonts = obj.DescendantFonts if subtype == "/Type0" else [obj]
            for font in fonts:
                descriptor = font.get("/FontDescriptor", {})
                if not any(k in descriptor for k in ("/FontFile", "/FontFile2", "/FontFile3")):
                    problems.append(f"font {font.get('/BaseFont')} is not embedded")


def structure_elements(element, found):
    if isinstance(element, pikepdf.Dictionary) and "/S" in element:
        found.append(element)
    kids = element.get("/K") if isinstance(element, pikepdf.Dictionary) else None
    if kids is None:
        return
    for kid in (kids if isinstance(kids, pikepdf.Array) else [kids]):
        if isinstance(kid, pikepdf.Dictionary) and kid.get("/Type") != "/MCR":
            structure_elements(kid, found)


def parent_tree_entries(node, entries):
    if "/Nums" in node:
        nums = node.Nums
        for i in range(0, len(nums), 2):
            entries[int(nums[i])] = nums[i + 1]
    for kid in node.get("/Kids", []):
        parent_tree_entries(kid, entries)


def check_content(page_number, page, problems):
    """Returns the MCIDs of the page; every painting operator sits in tagged content or an
    artifact."""
    mcids = []
    stack = []
    for operands, operator in pikepdf.parse_content_stream(page):
        op = str(operator)
        if op in ("BDC", "BMC"):
            tag = str(operands[0])
            mcid = None
            if op == "BDC" and isinstance(operands[1], pikepdf.Dictionary) and \
                    "/MCID" in operands[1]:
                mcid = int(operands[1].MCID)
                mcids.append(mcid)
            stack.append((tag, mcid))
        elif op == "EMC":
            if not stack:
                problems.append(f"page {page_number}: EMC without a start")
            else:
                stack.pop()
        elif op in PAINTING:
            if not any(tag == "/Artifact" or mcid is not None for tag, mcid in stack):
                problems.append(f"page {page_number}: '{op}' is neither tagged nor an artifact")
                return mcids
    if stack:
        problems.append(f"page {page_number}: marked content left open")
    return mcids


def check_tagged(pdf, problems):
    root = pdf.Root
    if root.get("/MarkInfo", {}).get("/Marked") is not True:
        problems.append("/MarkInfo /Marked is not true")
    if not str(root.get("/Lang", "")):
        problems.append("no /Lang in the catalog")
    if root.get("/ViewerPreferences", {}).get("/DisplayDocTitle") is not True:
        problems.append("/DisplayDocTitle is not true")
    tree = root.get("/StructTreeRoot")
    if tree is None:
        problems.append("no structure tree")
        return
    elements = []
    structure_elements(tree, elements)
    for element in elements:
        if element.S == "/Figure" and not str(element.get("/Alt", "")):
            problems.append("a Figure without alternative text")
    entries = {}
    if "/ParentTree" not in tree:
        problems.append("no parent tree")
    else:
        parent_tree_entries(tree.ParentTree, entries)
    for number, page in enumerate(pdf.pages, start=1):
        mcids = check_content(number, page, problems)
        if len(set(mcids)) != len(mcids):
            problems.append(f"page {number}: an MCID is used twice")
        if not mcids:
            continue
        if "/StructParents" not in page.obj:
            problems.append(f"page {number}: tagged content but no /StructParents")
            continue
        parents = entries.get(int(page.obj.StructParents))
        if parents is None or len(parents) <= max(mcids):
            problems.append(f"page {number}: the parent tree does not cover its MCIDs")
            continue
        for mcid in mcids:
            parent = parents[mcid]
            kids = parent.get("/K")
            kids = list(kids) if isinstance(kids, pikepdf.Array) else [kids]
            if mcid not in [int(k) for k in kids if isinstance(k, int)]:
                problems.append(f"page {number}: MCID {mcid}'s parent does not hold it")
            elif parent.get("/Pg") is None or parent.Pg.objgen != page.obj.objgen:
                problems.append(f"page {number}: MCID {mcid}'s parent names another page")
    check_annotations(pdf, entries, problems)


def check_annotations(pdf, entries, problems):
    """Every annotation that shows is in the structure (a form field as Form) through an
    object reference, with alternative text."""
    for number, page in enumerate(pdf.pages, start=1):
        for annotation in page.obj.get("/Annots", []):
            rect = [float(v) for v in annotation.get("/Rect", [0, 0, 0, 0])]
            if rect[2] - rect[0] <= 0 or rect[3] - rect[1] <= 0:
                continue
            key = annotation.get("/StructParent")
            parent = entries.get(int(key)) if key is not None else None
            if parent is None:
                problems.append(f"page {number}: a visible annotation is not in the structure")
                continue
            kid = parent.get("/K")
            if not isinstance(kid, pikepdf.Dictionary) or kid.get("/Type") != "/OBJR" or \
                    kid.Obj.objgen != annotation.objgen:
                problems.append(f"page {number}: an annotation's element does not refer to it")
            if annotation.get("/Subtype") == "/Widget" and parent.get("/S") != "/Form":
                problems.append(f"page {number}: a form field is not tagged Form")
            if not str(parent.get("/Alt", "")) and not str(annotation.get("/TU", "")):
                problems.append(f"page {number}: an annotation without alternative text")


def main(arguments):
    archive = "--archive" in arguments
    tagged = "--tagged" in arguments
    files = [a for a in arguments if not a.startswith("--")]
    if len(files) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    with pikepdf.open(files[0]) as pdf:
        if archive:
            check_archive(pdf, problems)
        if tagged:
            check_tagged(pdf, problems)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
