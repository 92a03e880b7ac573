"""folder_rule_test.py - the release checks' rule for a build folder found in
a file (pe_file.folder_at): the folder as a path of its own counts, the same
letters inside a longer path do not (a runtime built elsewhere names its own
".../winpthreads/src/rwlock.c", which is no leak of a source folder /src)."""
import sys

from pe_file import folder_at

CASES = [
    # data, folder, encoding, expected offset
    (b'./mingw-w64-libraries/winpthreads/src/rwlock.c', '/src', 'utf-8', -1),
    (b'\0/src/report/composer.cpp\0', '/src', 'utf-8', 1),
    (b'-ffile-prefix-map=/src/build=.', '/src/build', 'utf-8', 18),
    (b'/src', '/src', 'utf-8', 0),
    (b'/srcfoo/x.c', '/src', 'utf-8', -1),
    (b'\0/home/builder/dorsk/build-pdb\0', '/home/builder/dorsk/build-pdb', 'utf-8', 1),
    ('\0/src/x.rc'.encode('utf-16-le'), '/src', 'utf-16-le', 2),
    ('lib/src/x.rc'.encode('utf-16-le'), '/src', 'utf-16-le', -1),
]


def main():
    failures = 0
    for data, folder, encoding, expected in CASES:
        got = folder_at(data, folder, encoding)
        if got != expected:
            failures += 1
            print('FAIL  %r in %r (%s): got %d, expected %d' % (folder, data, encoding, got, expected))
        else:
            print('ok    %r in %r (%s): %d' % (folder, data, encoding, got))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
