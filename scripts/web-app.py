#!/usr/bin/env python3
"""Points the web build's copy of the app folder's Config at the page's own origin: the site
and the central server are served together, so the check goes to /check/update of the page."""
import json
import sys

path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    cfg = json.load(f)
cfg["centerUrl"] = "/"
with open(path, "w", encoding="utf-8") as f:
    json.dump(cfg, f, indent=2, ensure_ascii=False)
    f.write("\n")
