#!/usr/bin/env bash
# chromium_test.sh - arread's page as a browser shows it: headless Chromium
# renders the page of a report with an escaped name; the rendered DOM must
# hold one table row per object and the escape's mark, visible. The
# screenshot stays in the build folder (arread_page.png).
#   chromium_test.sh ARREAD CHROMIUM MAKE_FIXTURE BUILD
set -euo pipefail
arread="$1" chromium="$2" make_fixture="$3" build="$4"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
page="$build/arread_page.html"
"$make_fixture" newer_scan.txt "$work/newer_scan.txt"
"$arread" --html --out "$page" "$work/newer_scan.txt"

flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$work/profile")
if [ "$(id -u)" = 0 ]; then
  flags+=(--no-sandbox)   # Chromium's sandbox refuses to run as root
fi

# The DOM after layout, and whether the mark is rendered: a script of the
# test's own (the page has none) writes what the browser measured into the DOM.
cp "$page" "$work/page.html"
cat >>"$work/page.html" <<'EOF'
<script>
const mark = document.querySelector('mark.esc');
const box = mark ? mark.getBoundingClientRect() : null;
const style = mark ? getComputedStyle(mark) : null;
document.body.setAttribute('data-mark-visible',
  String(!!box && box.width > 0 && box.height > 0 && style.visibility === 'visible' && style.display !== 'none'));
</script>
EOF
dom="$("$chromium" "${flags[@]}" --dump-dom "file://$work/page.html" 2>"$work/chromium.txt")" || {
  cat "$work/chromium.txt"
  echo "FAIL: chromium could not render the page"
  exit 1
}
"$chromium" "${flags[@]}" --window-size=1200,700 --screenshot="$build/arread_page.png" "file://$page" \
  2>>"$work/chromium.txt" >/dev/null || true

status=0
rows="$(grep -o '<tr class="object">' <<<"$dom" | wc -l)"
if [ "$rows" != 2 ]; then
  echo "FAIL: the page shows $rows object rows, expected 2 (one per object of the report)"
  status=1
fi
if ! grep -q 'data-mark-visible="true"' <<<"$dom"; then
  echo "FAIL: the escape's mark is not visible in the rendered page"
  status=1
fi
if ! grep -q '<mark class="esc" title="an escaped character: U+202E">&lt;U+202E&gt;</mark>' <<<"$dom"; then
  echo "FAIL: the rendered page has no mark for the escape <U+202E>"
  status=1
fi
if [ ! -s "$build/arread_page.png" ]; then
  cat "$work/chromium.txt"
  echo "FAIL: no screenshot at $build/arread_page.png"
  status=1
fi
[ $status = 0 ] && echo "ok: $rows object rows, the escape marked and visible; screenshot $build/arread_page.png"
exit $status
