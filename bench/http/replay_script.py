"""Turns the database log of one request into pgbench scripts, one per database.

The log lines carry the prefix '%m [%p] %d ' (time, process, database). Statements of
the simple protocol are logged as 'statement: ...', those of the extended protocol as
'execute <name>: ...' followed by a 'DETAIL:  parameters: $1 = ..., $2 = ...' line; the
parameters are put back in place as the literals the log shows.

    python3 replay_script.py <log> <output folder>    → <folder>/<database>.sql
"""
import re
import sys
from collections import defaultdict

LINE = re.compile(r"^\S+ \S+ \S+ \[(\d+)\] (\S*) (LOG|DETAIL|ERROR|STATEMENT|HINT|CONTEXT):  (.*)$")
PARAM = re.compile(r"\$(\d+) = (NULL|'(?:[^']|'')*')")


def entries(path):
    """(database, kind, text) per log entry; continuation lines start with a tab."""
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            m = LINE.match(line)
            if m:
                if current:
                    yield current
                current = [m.group(2), m.group(3), m.group(4)]
            elif current and line.startswith("\t"):
                current[2] += "\n" + line[1:]
    if current:
        yield current


def main():
    log, out = sys.argv[1], sys.argv[2]
    scripts = defaultdict(list)
    pending = None  # (database, statement) waiting for its parameters
    for db, kind, text in entries(log):
        if kind == "DETAIL" and pending and text.startswith("parameters: "):
            values = {int(n): v for n, v in PARAM.findall(text)}
            sql = re.sub(r"\$(\d+)\b", lambda m: values.get(int(m.group(1)), m.group(0)), pending[1])
            scripts[pending[0]].append(sql)
            pending = None
            continue
        if pending:
            scripts[pending[0]].append(pending[1])
            pending = None
        if kind != "LOG":
            continue
        m = re.match(r"(?:statement|execute [^:]*): (.*)$", text, re.S)
        if m:
            pending = (db, m.group(1).strip().rstrip(";"))
    if pending:
        scripts[pending[0]].append(pending[1])
    for db, statements in scripts.items():
        with open(f"{out}/{db}.sql", "w", encoding="utf-8") as f:
            for sql in statements:
                # pgbench reads one statement per line group ending in ';'.
                f.write(" ".join(sql.split("\n")) + ";\n")


if __name__ == "__main__":
    main()
