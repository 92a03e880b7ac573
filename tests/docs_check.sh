#!/bin/sh
# The documents keep their index and their one last-error table:
#   - every docs/*.md is linked from docs/README.md;
#   - the last-error table is in docs/last-error.md only (README and the
#     other documents link to it);
#   - every ERROR_ code that include/dorsk.h names is in that table.
#   docs_check.sh <source-dir>
cd "$1" || exit 2
status=0
for doc in docs/*.md; do
  name="${doc#docs/}"
  [ "$name" = README.md ] && continue
  if ! grep -q "](${name})" docs/README.md; then
    echo "docs/README.md does not list $doc"
    status=1
  fi
done
# (a table row that starts with a code or names GetLastError() as its column)
for doc in README.md docs/*.md; do
  [ "$doc" = docs/last-error.md ] && continue
  if grep -q '^| `\(ERROR_[A-Z_]*\|GetLastError()\)`' "$doc"; then
    echo "$doc has a last-error table of its own: the one table is docs/last-error.md"
    status=1
  fi
done
for code in $(grep -o 'ERROR_[A-Z_]*' include/dorsk.h | sort -u); do
  if ! grep -q "^|.*\`$code\`" docs/last-error.md; then
    echo "include/dorsk.h names $code, which the table of docs/last-error.md does not"
    status=1
  fi
done
[ $status = 0 ] && echo "docs: the index lists every document; one last-error table, holding the header's codes"
exit $status
