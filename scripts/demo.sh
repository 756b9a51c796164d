#!/bin/sh
# A short real archiving job with the freshly built programs.
set -e
bin=$(cd "$1" && pwd)
if [ ! -x "$bin/cinch2" ] || [ ! -x "$bin/loosenf" ]; then
  echo "demo: the programs are not built yet (cinch2 and loosenf are still to come)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r docs "$work/docs"
cd "$work"
echo "== cinch2: archive the docs folder"
"$bin/cinch2" -r demo.zip 'docs/*.*'
echo "== cinch2 -v: list it"
"$bin/cinch2" -v demo.zip
echo "== loosenf -t: test it"
"$bin/loosenf" -t demo.zip
