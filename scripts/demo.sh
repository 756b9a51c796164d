#!/bin/sh
# A short real archiving job with the freshly built programs: archive the docs folder with cinch2,
# list it, test it with loosenf, pipe one entry out, extract into an absolute directory, then
# update the archive and test it again.
# Usage: scripts/demo.sh [bin-directory]   (default: build/bin)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
for p in cinch2 loosenf; do
  if [ ! -x "$bin/$p" ]; then
    echo "demo: $bin/$p is missing; build first (make)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/docs" "$work/docs"
cd "$work"
echo "== cinch2 -rp: archive the docs folder (a directory stands for its files; -p keeps paths below it)"
"$bin/cinch2" -rp "$work/demo.zip" docs </dev/null
echo "== cinch2 -v: list it"
"$bin/cinch2" -v demo.zip </dev/null
echo "== loosenf -t: test it, named by its absolute path"
"$bin/loosenf" -t "$work/demo.zip" </dev/null
echo "== loosenf -c: pipe one entry out; the bytes are exact"
"$bin/loosenf" -c demo.zip loosenf.1 2>/dev/null | cmp - docs/loosenf.1 && echo "loosenf.1: identical"
echo "== loosenf: extract into an absolute directory"
mkdir "$work/restored"
"$bin/loosenf" demo.zip "$work/restored/" </dev/null
echo "== cinch2 -u: a new file is added, the current entries are copied"
echo "Written by the demo." > docs/demo-note.txt
"$bin/cinch2" -urp demo.zip docs </dev/null
"$bin/loosenf" -t demo.zip </dev/null
echo "== demo done"
