#!/bin/sh
# Installs the build into a scratch prefix with `cmake --install` and runs the
# installed d88unpack on the sample image, next to the one in the build tree,
# and the installed d88pack on the tree it wrote. In a cross build the
# programs run under EMULATOR (its words as separate arguments).
#
#   check_install.sh CMAKE BUILD_DIR SCRATCH D88SAMPLE BUILT_D88UNPACK VERSION [EMULATOR...]
set -eu
cmake=$1 build=$2 scratch=$3 sample=$4 built=$5 version=$6
shift 6

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# Exactly the programs, the licence and the manual pages; on Windows
# (D88_INSTALL_LAYOUT=windows) the programs, README.md, LICENSE, the examples
# and the sample image side by side, as the ZIP package has them.
installed=$(cd "$prefix" && find . -type f | sort)
if [ "${D88_INSTALL_LAYOUT:-}" = windows ]; then
  program=$prefix/d88unpack.exe
  pack=$prefix/d88pack.exe
  expected='./EXAMPLES.txt
./LICENSE
./README.md
./d88pack.exe
./d88unpack.exe
./sample.d88'
else
  program=$prefix/bin/d88unpack
  pack=$prefix/bin/d88pack
  expected='./bin/d88pack
./bin/d88unpack
./share/doc/d88unpack/LICENSE
./share/man/man1/d88pack.1
./share/man/man1/d88unpack.1'
fi
if [ "$installed" != "$expected" ]; then
  printf 'installed files:\n%s\nexpected:\n%s\n' "$installed" "$expected"
  exit 1
fi
test -x "$program"
test -x "$pack"
if [ "${D88_INSTALL_LAYOUT:-}" != windows ]; then
  grep -q "d88unpack $version" "$prefix/share/man/man1/d88unpack.1"
  grep -q "d88pack $version" "$prefix/share/man/man1/d88pack.1"
fi
test "$("$@" "$program" --version)" = "d88unpack $version"
test "$("$@" "$pack" --version)" = "d88pack $version"

"$@" "$sample" "$scratch/sample.d88"
mkdir "$scratch/installed" "$scratch/built"
(cd "$scratch/installed" && "$@" "$program" ../sample.d88 >../installed.out 2>../installed.err)
(cd "$scratch/built" && "$@" "$built" ../sample.d88 >../built.out 2>../built.err)
cd "$scratch"
test ! -s installed.err || { cat installed.err; exit 1; }
cmp installed.out built.out
diff -r installed built
grep -q '^README     START:02 01    END:02 01   SIZE:0400$' installed.out
test -s installed/000/README
test -s installed/001/PROGRAM
# The installed d88pack puts the unedited tree back: nothing changes, and the
# new file is the image byte for byte.
"$@" "$pack" -C installed -o packed.d88 sample.d88 >packed.out 2>packed.err
test ! -s packed.err || { cat packed.err; exit 1; }
test "$(cat packed.out)" = "nothing changed"
cmp sample.d88 packed.d88
rm -rf "$scratch"
echo "installed programs work"
