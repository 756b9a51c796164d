#!/bin/sh
# Finishes a built stub: strips it (unless told not to) and appends the 22-byte
# end record of an empty archive whose central directory offset is the stub's
# own length. A copy of the stub is then an empty self-extracting archive that
# the archiver can add files to.
#   append_end.sh STUB STRIP-PROGRAM|-
set -e
stub=$1
strip_prog=$2
if [ "$strip_prog" != "-" ]; then
  "$strip_prog" --strip-all "$stub"
fi
len=$(wc -c < "$stub")
# One little-endian 32-bit value as four octal escapes.
le32() {
  v=$1
  printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $(((v >> 8) & 255)) \
    $(((v >> 16) & 255)) $(((v >> 24) & 255))
}
# signature, disk numbers, entry counts, directory size, directory offset, comment length
rec="\\120\\113\\005\\006\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000$(le32 "$len")\\000\\000"
printf "$rec" >> "$stub"
