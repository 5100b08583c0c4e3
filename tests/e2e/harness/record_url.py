"""Stands in for the desktop's default URL handler: it opens nothing and only
appends what it was asked to open, one JSON line per call, to the file named
by its first argument."""

import json
import sys
import time

with open(sys.argv[1], "a", encoding="utf-8") as log:
    log.write(json.dumps({"argv": sys.argv[2:], "time": time.time()}, ensure_ascii=False) + "\n")
