#!/usr/bin/python3
"""valdorix reports: the reports of valdorix-check gathered into one table
per driver.

    reports.py [--out FOLDER] REPORT...

A REPORT is a report folder (holding report.json and the pictures beside
it) or a report.json file.  Reports of the same driver (vendor, renderer,
version and the colour bits of the plug-in's surface) are merged: the
table gives how many reports there are, the checks that held and failed,
the known driver faults present, the measured ratios, and where the
reports disagree.  A report that cannot be read (not there, not JSON, cut
short, edited into another form, or from a newer schema) is named with the
reason on stderr and skipped.

It writes FOLDER/drivers.md (the Markdown of docs/drivers.md) and
FOLDER/reports.html (the same tables, and the pictures of every difference
we do not know), FOLDER being new or empty.  The Markdown also goes to
stdout.

This is the one reader of report.json; the schema is in docs/drivers.md.

Exit status: 0 every report read; 1 a file could not be written; 2 some
report was skipped (the tables hold the others); 64 a bad command line.
Standard library only.
"""
import base64
import html
import json
import os
import sys

SCHEMA = 'valdorix-check-report'
KNOWN_VERSION = 1
LIMIT = 64 << 20  # a report larger than this is no report of ours
PICTURE_LIMIT = 8 << 20


class Skip(Exception):
    pass


def field(obj, name, kind, where):
    if not isinstance(obj, dict) or name not in obj:
        raise Skip('%s lacks "%s"' % (where, name))
    value = obj[name]
    if kind is float:
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif kind is int:
        ok = isinstance(value, int) and not isinstance(value, bool)
    else:
        ok = isinstance(value, kind)
    if not ok:
        raise Skip('%s: "%s" is not %s' % (where, name, {
            str: 'text', bool: 'true or false', int: 'a whole number', float: 'a number',
            list: 'a list', dict: 'an object'}[kind]))
    return value


def read(arg):
    """One report as a dict of what the tables need, or Skip with the
    reason."""
    path = os.path.join(arg, 'report.json') if os.path.isdir(arg) else arg
    try:
        size = os.path.getsize(path)
        if size > LIMIT:
            raise Skip('%d bytes, too large for a report' % size)
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise Skip('cannot be read: %s' % (e.strerror or e))
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError as e:
        raise Skip('not UTF-8 text (byte %d)' % e.start)
    try:
        doc = json.loads(text)
    except json.JSONDecodeError as e:
        raise Skip('not JSON, cut short or edited? (%s at line %d, column %d)' % (e.msg, e.lineno, e.colno))
    except RecursionError:
        raise Skip('not JSON of ours (nested too deep)')
    if not isinstance(doc, dict) or doc.get('schema') != SCHEMA:
        raise Skip('not a valdorix-check report (no "schema": "%s")' % SCHEMA)
    version = field(doc, 'schema_version', int, 'the report')
    if version > KNOWN_VERSION:
        raise Skip('written by a newer valdorix-check (schema version %d; this reader knows %d)'
                   % (version, KNOWN_VERSION))
    if version < 1:
        raise Skip('schema version %d does not exist' % version)
    driver = field(doc, 'driver', dict, 'the report')
    bits = field(driver, 'surface_bits', dict, '"driver"')
    verdict = field(doc, 'verdict', dict, 'the report')
    r = {
        'path': path,
        'folder': os.path.dirname(path),
        'vendor': field(driver, 'vendor', str, '"driver"'),
        'renderer': field(driver, 'renderer', str, '"driver"'),
        'version': field(driver, 'version', str, '"driver"'),
        'bits': tuple(field(bits, c, int, '"surface_bits"') for c in ('red', 'green', 'blue', 'alpha')),
        'verdict': field(verdict, 'kind', str, '"verdict"'),
        'checks': {},
        'faults': {},
        'measures': {},
    }
    for i, c in enumerate(field(doc, 'checks', list, 'the report')):
        where = 'check %d' % (i + 1)
        key = (field(c, 'name', str, where), field(c, 'path', str, where))
        pictures = field(c, 'pictures', list, where)
        if not all(isinstance(p, str) for p in pictures):
            raise Skip('%s: a picture name is not text' % where)
        r['checks'][key] = (field(c, 'outcome', str, where), pictures)
    for i, f in enumerate(field(doc, 'known_faults', list, 'the report')):
        where = 'known fault %d' % (i + 1)
        r['faults'][field(f, 'id', str, where)] = field(f, 'present', bool, where)
    for i, m in enumerate(field(doc, 'measures', list, 'the report')):
        where = 'measure %d' % (i + 1)
        r['measures'][field(m, 'name', str, where)] = field(m, 'ratio', float, where)
    return r


HELD = ('holds', 'worked around')


def merge(reports):
    """{driver key: summary} in the order first met."""
    groups = {}
    for r in reports:
        groups.setdefault((r['vendor'], r['renderer'], r['version'], r['bits']), []).append(r)
    out = []
    for key, rs in groups.items():
        g = {'key': key, 'reports': rs, 'held': 0, 'failed': 0, 'failures': [], 'disagree': []}
        checks = []
        for r in rs:
            for k in r['checks']:
                if k not in checks:
                    checks.append(k)
        for k in checks:
            seen = [r['checks'][k][0] if k in r['checks'] else 'not run' for r in rs]
            name = '%s (%s)' % k
            if len(set(seen)) > 1:
                g['disagree'].append('%s: %s' % (name, ', '.join(
                    '%s in %d' % (o, seen.count(o)) for o in sorted(set(seen)))))
                g['failed'] += 1
            elif seen[0] in HELD:
                g['held'] += 1
            else:
                g['failed'] += 1
                g['failures'].append('%s: %s' % (name, seen[0]))
        faults = []
        for r in rs:
            for fid in r['faults']:
                if fid not in faults:
                    faults.append(fid)
        g['faults'] = []
        for fid in faults:
            n = sum(1 for r in rs if r['faults'].get(fid))
            if n == len(rs):
                g['faults'].append(fid)
            elif n:
                g['faults'].append('%s (%d of %d)' % (fid, n, len(rs)))
                g['disagree'].append('known fault %s: present in %d of %d' % (fid, n, len(rs)))
        verdicts = [r['verdict'] for r in rs]
        g['verdict'] = verdicts[0] if len(set(verdicts)) == 1 else 'disagree'
        if len(set(verdicts)) > 1:
            g['disagree'].append('verdict: %s' % ', '.join(
                '%s in %d' % (v, verdicts.count(v)) for v in sorted(set(verdicts))))
        g['agree'] = max(verdicts.count(v) for v in set(verdicts))
        g['ratios'] = {}
        for r in rs:
            for name, ratio in r['measures'].items():
                g['ratios'].setdefault(name, []).append(ratio)
        out.append(g)
    return out


RATIO_COLUMNS = [('per vertex, both units', 'per vertex, two units'),
                 ('per vertex, single unit', 'per vertex, one unit'),
                 ('upload of a 256 by 256 level', 'upload'),
                 ('read-back of the surface', 'read-back')]


def ratio_text(values):
    if not values:
        return '-'
    lo, hi = min(values), max(values)
    return '%.2f' % lo if abs(hi - lo) < 0.005 else '%.2f to %.2f' % (lo, hi)


def cell(text):
    return text.replace('|', '\\|').replace('\n', ' ')


def markdown(groups, skipped):
    lines = ['| vendor | renderer | version | surface | reports (agree) | verdict | checks held/failed '
             '| known faults | ' + ' | '.join(c[1] for c in RATIO_COLUMNS) + ' |',
             '|' + '---|' * (8 + len(RATIO_COLUMNS))]
    for g in groups:
        vendor, renderer, version, bits = g['key']
        lines.append('| ' + ' | '.join(cell(x) for x in [
            vendor, renderer, version, '%d/%d/%d/%d' % bits,
            '%d (%d)' % (len(g['reports']), g['agree']), g['verdict'],
            '%d/%d' % (g['held'], g['failed']), ', '.join(g['faults']) or 'none'] +
            [ratio_text(g['ratios'].get(c[0], [])) for c in RATIO_COLUMNS]) + ' |')
    notes = []
    for g in groups:
        vendor, renderer, version, bits = g['key']
        for what, items in (('failed', g['failures']), ('reports disagree', g['disagree'])):
            if items:
                notes.append('- %s, %s (%d/%d/%d/%d bits), %s: %s' % (
                    renderer, version, bits[0], bits[1], bits[2], bits[3], what, '; '.join(items)))
    if notes:
        lines += [''] + notes
    if skipped:
        lines += [''] + ['Skipped: `%s`: %s' % (name, why) for name, why in skipped]
    return '\n'.join(lines) + '\n'


def page(groups, skipped, md):
    h = ['<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>valdorix-check reports</title>',
         '<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}'
         'td,th{border:1px solid #bbb;padding:.2em .5em}img{image-rendering:pixelated;width:320px}'
         'figure{display:inline-block;margin:.3em}</style></head><body>',
         '<h1>valdorix-check reports</h1>', '<table>']
    rows = [l for l in md.split('\n') if l.startswith('|') and not l.startswith('|---')]
    for i, row in enumerate(rows):
        cells = [c.strip().replace('\\|', '|') for c in row.strip('|').split(' | ')]
        tag = 'th' if i == 0 else 'td'
        h.append('<tr>' + ''.join('<%s>%s</%s>' % (tag, html.escape(c), tag) for c in cells) + '</tr>')
    h.append('</table>')
    for g in groups:
        for what in g['failures'] + g['disagree']:
            h.append('<p>%s: %s</p>' % (html.escape(g['key'][1]), html.escape(what)))
    for name, why in skipped:
        h.append('<p>Skipped: %s: %s</p>' % (html.escape(name), html.escape(why)))
    h.append('<h2>Differences we do not know</h2>')
    shown = 0
    for g in groups:
        for r in g['reports']:
            for (check, path), (outcome, pictures) in r['checks'].items():
                if outcome not in ('plugin', 'driver'):
                    continue
                h.append('<h3>%s, %s (%s): %s</h3>' % (
                    html.escape(g['key'][1]), html.escape(check), html.escape(path), html.escape(outcome)))
                for p in pictures:
                    full = os.path.join(r['folder'], os.path.basename(p))
                    try:
                        if os.path.getsize(full) > PICTURE_LIMIT:
                            raise OSError('too large')
                        with open(full, 'rb') as f:
                            data = f.read()
                    except OSError:
                        h.append('<p>%s: not beside the report</p>' % html.escape(p))
                        continue
                    if not data.startswith(b'\x89PNG\r\n\x1a\n'):
                        h.append('<p>%s: not a PNG file</p>' % html.escape(p))
                        continue
                    h.append('<figure><img alt="%s" src="data:image/png;base64,%s"><figcaption>%s'
                             '</figcaption></figure>' % (html.escape(p), base64.b64encode(data).decode(),
                                                         html.escape(p)))
                shown += 1
    if not shown:
        h.append('<p>None.</p>')
    h.append('</body></html>\n')
    return '\n'.join(h)


def usage(message=None):
    if message:
        sys.stderr.write('reports: %s\n' % message)
    sys.stderr.write('usage: ./run reports [--out FOLDER] REPORT-FOLDER-OR-JSON...\n')
    sys.exit(64 if message else 0)


def main(argv):
    out = None
    args = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == '--':
            args += argv[i + 1:]
            break
        if a in ('-h', '--help'):
            usage()
        elif a == '--out':
            if i + 1 >= len(argv) or not argv[i + 1]:
                usage('--out needs a folder')
            out = argv[i + 1]
            i += 1
        elif a.startswith('--out='):
            out = a[len('--out='):]
            if not out:
                usage('--out needs a folder')
        elif a.startswith('-') and a != '-' and not os.path.exists(a):
            usage("unknown option '%s'" % a)
        else:
            args.append(a)
        i += 1
    if not args:
        usage('no reports given')
    if out is None:
        usage('--out is needed')
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        sys.stderr.write('reports: --out %s is not a new or empty folder\n' % out)
        return 2
    reports, skipped = [], []
    for a in args:
        try:
            reports.append(read(a))
        except Skip as e:
            skipped.append((a, str(e)))
            sys.stderr.write('reports: skipped %s: %s\n' % (a, e))
    groups = merge(reports)
    md = markdown(groups, skipped)
    try:
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, 'drivers.md'), 'w', encoding='utf-8') as f:
            f.write(md)
        with open(os.path.join(out, 'reports.html'), 'w', encoding='utf-8') as f:
            f.write(page(groups, skipped, md))
    except OSError as e:
        sys.stderr.write('reports: cannot write into %s: %s\n' % (out, e.strerror or e))
        return 1
    sys.stdout.write(md)
    sys.stderr.write('reports: %d read, %d skipped, %d driver%s; %s\n' % (
        len(reports), len(skipped), len(groups), '' if len(groups) == 1 else 's',
        os.path.join(out, 'drivers.md')))
    return 2 if skipped else 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
