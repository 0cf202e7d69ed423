#!/usr/bin/python3
"""The release's byte-level work, for ./run dist, ./run symbolize and
./run repro: reading a DLL's PE headers, checking the debug file that a
stripped DLL links to, and writing a zip archive whose bytes depend only on
its members.

    release.py check DLL ALLOWED-IMPORTS EXPORTS-HEADER [BY-NAME-EXPORTS]
    release.py debugfile DLL
    release.py layout DLL
    release.py zip ARCHIVE EPOCH FILE...
    release.py unzip ARCHIVE MEMBER OUTFILE

Standard library only.  Every failure is one line on stderr and status 1.
"""
import os
import re
import struct
import sys
import tempfile
import time
import zipfile
import zlib


class Failure(Exception):
    pass


class PE:
    """The parts of a 32-bit PE image that the release checks."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path, 'rb') as f:
                self.data = f.read()
        except OSError as e:
            raise Failure('%s: %s' % (path, e.strerror))
        d = self.data
        if len(d) < 64 or d[:2] != b'MZ':
            raise Failure('%s: not a Windows image (no MZ header)' % path)
        pe = self.u32(0x3c)
        if d[pe:pe + 4] != b'PE\0\0':
            raise Failure('%s: not a Windows image (no PE header)' % path)
        (self.machine, nsections, self.timestamp, self.symbols, self.nsymbols,
         optsize, self.characteristics) = self.unpack('<HHIIIHH', pe + 4)
        opt = pe + 24
        if self.u16(opt) != 0x10b:
            raise Failure('%s: not a 32-bit image' % path)
        self.imagebase = self.u32(opt + 28)
        self.imagesize = self.u32(opt + 56)
        self.subsystem = self.u16(opt + 68)
        ndirs = self.u32(opt + 92)
        self.dirs = [self.unpack('<II', opt + 96 + 8 * i)
                     for i in range(min(ndirs, 16))]
        self.dirs += [(0, 0)] * (16 - len(self.dirs))
        self.sections = []
        strings = self.symbols + 18 * self.nsymbols
        for i in range(nsections):
            at = opt + optsize + 40 * i
            name = d[at:at + 8].rstrip(b'\0').decode('latin-1')
            if name.startswith('/') and name[1:].isdigit():
                name = self.cstring(strings + int(name[1:]))
            vsize, va, rawsize, raw = self.unpack('<IIII', at + 8)
            self.sections.append((name, va, vsize, raw, rawsize))

    def unpack(self, form, at, data=None):
        """The values of struct form FORM at AT in the image (or in DATA,
        a part of it); a file cut short before their end is a Failure."""
        data = self.data if data is None else data
        if at < 0 or at + struct.calcsize(form) > len(data):
            raise Failure('%s: truncated image' % self.path)
        return struct.unpack_from(form, data, at)

    def u16(self, at):
        return self.unpack('<H', at)[0]

    def u32(self, at):
        return self.unpack('<I', at)[0]

    def cstring(self, at):
        end = self.data.find(b'\0', at)
        if at >= len(self.data) or end < 0:
            raise Failure('%s: truncated image' % self.path)
        return self.data[at:end].decode('latin-1')

    def offset(self, rva):
        for name, va, vsize, raw, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        raise Failure('%s: address 0x%x lies in no section' % (self.path, rva))

    def section(self, wanted):
        for name, va, vsize, raw, rawsize in self.sections:
            if name == wanted:
                return self.data[raw:raw + rawsize]
        return None

    def exports(self):
        """{name: ordinal}, and the number of exported functions (the
        entries of the address table that hold one: a name given a high
        ordinal leaves empty entries below it)."""
        rva, size = self.dirs[0]
        if size == 0:
            return {}, 0
        at = self.offset(rva)
        base = self.u32(at + 16)
        nentries = self.u32(at + 20)
        nnames = self.u32(at + 24)
        table = self.offset(self.u32(at + 28))
        names = self.offset(self.u32(at + 32))
        ordinals = self.offset(self.u32(at + 36))
        nfunctions = sum(1 for i in range(nentries) if self.u32(table + 4 * i))
        result = {}
        for i in range(nnames):
            name = self.cstring(self.offset(self.u32(names + 4 * i)))
            result[name] = base + self.u16(ordinals + 2 * i)
        return result, nfunctions

    def imports(self):
        rva, size = self.dirs[1]
        result = []
        if size == 0:
            return result
        at = self.offset(rva)
        while True:
            name = self.u32(at + 12)
            if name == 0:
                return result
            result.append(self.cstring(self.offset(name)))
            at += 20


def expected_exports(header):
    try:
        with open(header, encoding='utf-8') as f:
            text = f.read()
    except OSError as e:
        raise Failure('%s: %s' % (header, e.strerror))
    found = {name: int(ordinal) for ordinal, name in
             re.findall(r'X\((\d+), *([a-z0-9_]+),', text)}
    if len(found) != 38:
        raise Failure('%s: found %d exports, not 38' % (header, len(found)))
    return found


def check(dll, allowed, header, byname=''):
    """The shipped form of a DLL: the 38 exports at their ordinals and
    nothing else but the names in BYNAME (comma-separated, at any ordinal),
    only the allowed system DLLs imported, a GUI-subsystem 32-bit DLL
    without time stamp, stripped, linked to its debug file."""
    pe = PE(dll)
    name = os.path.basename(dll)
    problems = []
    want = expected_exports(header)
    extra = {e for e in byname.split(',') if e}
    have, nfunctions = pe.exports()
    for export in sorted((set(want) | extra) - set(have)):
        problems.append('export %s is missing' % export)
    for export in sorted(set(have) - set(want) - extra):
        problems.append('export %s is not in the interface' % export)
    for export in sorted(set(want) & set(have)):
        if want[export] != have[export]:
            problems.append('export %s is at ordinal %d, not %d'
                            % (export, have[export], want[export]))
    if nfunctions != len(want) + len(extra):
        problems.append('%d exported functions, not %d (an export by '
                        'ordinal only?)' % (nfunctions, len(want) + len(extra)))
    permitted = {a.lower() for a in allowed.split(',') if a}
    for imported in pe.imports():
        if imported.lower() not in permitted:
            problems.append('imports %s, which is not one of %s'
                            % (imported, allowed))
    if pe.machine != 0x14c or not pe.characteristics & 0x2000:
        problems.append('not a 32-bit x86 DLL')
    if pe.subsystem != 2:
        problems.append('subsystem %d, not Windows GUI (2)' % pe.subsystem)
    if pe.timestamp != 0:
        problems.append('time stamp 0x%08x in the header' % pe.timestamp)
    if pe.nsymbols != 0 or any(s[0].startswith('.debug') for s in pe.sections):
        problems.append('not stripped')
    if pe.section('.rsrc') is None:
        problems.append('no resource section (version resource)')
    if debuglink(pe)[0] != name + '.debug':
        problems.append('no link to %s.debug' % name)
    if problems:
        raise Failure('%s: %s' % (dll, '; '.join(problems)))
    print('%s: 38 exports at their ordinals%s, imports %s only, GUI, '
          'no time stamp, stripped'
          % (name, ''.join(' and %s by name' % e for e in sorted(extra)), allowed))


def debuglink(pe):
    """The file name and CRC-32 that a stripped image links to."""
    data = pe.section('.gnu_debuglink')
    if data is None:
        return None, None
    end = data.find(b'\0')
    if end < 0:
        raise Failure('%s: truncated image' % pe.path)
    name = data[:end].decode('latin-1')
    crcat = (end + 4) & ~3
    return name, pe.unpack('<I', crcat, data)[0]


def debugfile(dll):
    """Print the path of the debug file beside DLL, once its CRC-32 says it
    was split from this very DLL."""
    pe = PE(dll)
    name, crc = debuglink(pe)
    if name is None:
        raise Failure('%s has no link to a debug file (not a release build?)'
                      % dll)
    path = os.path.join(os.path.dirname(dll), name)
    try:
        with open(path, 'rb') as f:
            actual = zlib.crc32(f.read()) & 0xffffffff
    except OSError as e:
        raise Failure('%s: %s (it holds the symbols of %s; keep it beside '
                      'the DLL)' % (path, e.strerror, dll))
    if actual != crc:
        raise Failure('%s does not belong to %s (CRC-32 %08x, the DLL '
                      'expects %08x): take both from the same build'
                      % (path, dll, actual, crc))
    print(path)


def layout(dll):
    pe = PE(dll)
    print('%d %d' % (pe.imagebase, pe.imagesize))


def zipdate(epoch):
    # Zip times are local calendar times with 2-second steps, from 1980 on;
    # written as UTC so that the bytes do not depend on the time zone.
    t = time.gmtime(max(int(epoch), 315532800))
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
            t.tm_sec - t.tm_sec % 2)


def makezip(archive, epoch, files):
    """Members in the order given, under their base names, all with the same
    time, no extra fields or owner data; written beside the target and
    renamed over it only when complete."""
    if not epoch.isdigit():
        raise Failure('the time %r is not a number of seconds' % epoch)
    date = zipdate(epoch)
    names = [os.path.basename(f) for f in files]
    if len(set(names)) != len(names):
        raise Failure('two members with the same name')
    folder = os.path.dirname(os.path.abspath(archive))
    try:
        handle, temporary = tempfile.mkstemp(dir=folder, suffix='.part')
    except OSError as e:
        raise Failure('%s: %s' % (folder, e.strerror))
    try:
        with os.fdopen(handle, 'wb') as out:
            with zipfile.ZipFile(out, 'w') as z:
                for path, name in zip(files, names):
                    try:
                        with open(path, 'rb') as f:
                            data = f.read()
                    except OSError as e:
                        raise Failure('%s: %s' % (path, e.strerror))
                    info = zipfile.ZipInfo(name, date)
                    # Made by MS-DOS, with the archive bit only: no Unix
                    # owner or mode that would differ from build to build.
                    info.create_system = 0
                    info.external_attr = 0x20
                    info.compress_type = zipfile.ZIP_DEFLATED
                    z.writestr(info, data, compresslevel=9)
        # mkstemp makes the file private; an archive is for handing out.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, archive)
    except OSError as e:
        os.unlink(temporary)
        raise Failure('%s: %s' % (archive, e.strerror))
    except BaseException:
        os.unlink(temporary)
        raise


def unzip(archive, member, outfile):
    try:
        with zipfile.ZipFile(archive) as z:
            data = z.read(member)
    except (OSError, KeyError, zipfile.BadZipFile) as e:
        raise Failure('%s: %s' % (archive, e))
    try:
        with open(outfile, 'wb') as f:
            f.write(data)
    except OSError as e:
        raise Failure('%s: %s' % (outfile, e.strerror))


def main(argv):
    commands = {'check': (check, 3, 4), 'debugfile': (debugfile, 1, 1),
                'layout': (layout, 1, 1), 'unzip': (unzip, 3, 3)}
    try:
        if len(argv) >= 4 and argv[1] == 'zip':
            makezip(argv[2], argv[3], argv[4:])
        elif len(argv) >= 2 and argv[1] in commands and \
                commands[argv[1]][1] <= len(argv) - 2 <= commands[argv[1]][2]:
            commands[argv[1]][0](*argv[2:])
        else:
            raise Failure('usage: see the head of %s' % argv[0])
    except Failure as e:
        print('release: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
