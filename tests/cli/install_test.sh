#!/usr/bin/env bash
# Installs the build into a temporary prefix and makes its Debian package, then runs the
# installed programs and reads the installed manual pages, from both.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected_files="bin/hapflow
bin/hapld
bin/happlot
bin/hapwin
share/bash-completion/completions/hapld
share/doc/hapld/changelog.gz
share/doc/hapld/copyright
share/man/man1/hapflow.1.gz
share/man/man1/hapld-clump.1.gz
share/man/man1/hapld-decay.1.gz
share/man/man1/hapld-matrix.1.gz
share/man/man1/hapld-plot.1.gz
share/man/man1/hapld-prune.1.gz
share/man/man1/hapld-stream.1.gz
share/man/man1/hapld.1.gz
share/man/man1/happlot.1.gz
share/man/man1/hapwin.1.gz"
# With the Python package built: its module and code, where Debian's python3 looks.
python_module=$(cd "$build/python" 2>/dev/null && ls hapld/_hapld*.so 2>/dev/null || true)
if [ -n "$python_module" ]; then
  expected_files=$(printf '%s\n' "$expected_files" "lib/python3/dist-packages/$python_module" \
    "lib/python3/dist-packages/hapld/__init__.py" | LC_ALL=C sort)
fi
htslib=$(sed -n 's/^Using htslib //p' <("$build/hapwin/hapwin" --version))
cairo=$(pkg-config --modversion cairo)

# The programs of a tree answer as the built ones do, and their pages read without warnings.
check_tree() {
  local root=$1 what=$2
  [ "$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$expected_files" ] ||
    fail "$what holds other files: $(cd "$root" && find . -type f)"
  for program in hapwin hapflow happlot hapld; do
    case $program in
      happlot) uses="cairo $cairo" option=--stat ;;
      hapld) uses="htslib $htslib" option=pairs ;;
      *) uses="htslib $htslib" option=--min-r2 ;;
    esac
    [ "$("$root/bin/$program" --version)" = "$program $version
Using $uses" ] || fail "$what: $program --version"
    "$root/bin/$program" --help | grep -q -- "$option" || fail "$what: $program --help"
  done
  # Every page, compressed as Debian keeps them: read by man without a warning, with the
  # version in its footer.
  for page in "$root"/share/man/man1/*.1.gz; do
    gzip -t "$page" || fail "$what: $page is not gzip"
    man --warnings -l "$page" > "$work/page" 2> "$work/warnings" || fail "$what: man -l $page"
    [ ! -s "$work/warnings" ] || fail "$what: man warns on $page: $(cat "$work/warnings")"
    grep -q "^NAME" "$work/page" || fail "$what: $page has no NAME"
    [[ "$(tail -n 1 "$work/page")" == *"hapld $version"* ]] || fail "$what: $page's footer lacks 'hapld $version'"
  done
  grep -q "^License: Expat" "$root/share/doc/hapld/copyright" || fail "$what: the copyright file names no licence"
  cmp <("$root/bin/hapflow" < "$source/examples/stream.txt") <("$build/hapflow/hapflow" < "$source/examples/stream.txt") ||
    fail "$what: hapflow prints other lines"
  cmp <("$root/bin/hapwin" -f "$source/examples/demo.vcf.gz" -r chr20 -s 1 -w 20000) \
      <("$build/hapwin/hapwin" -f "$source/examples/demo.vcf.gz" -r chr20 -s 1 -w 20000) ||
    fail "$what: hapwin prints other lines"
  cmp <("$root/bin/hapld" pairs "$source/examples/demo.vcf.gz" -t 2) <("$build/hapld/hapld" pairs "$source/examples/demo.vcf.gz") ||
    fail "$what: hapld pairs prints other lines"
  bash -n "$root/share/bash-completion/completions/hapld" || fail "$what: the completion file does not parse"
  if [ -n "$python_module" ]; then
    [ "$(PYTHONPATH=$root/lib/python3/dist-packages /usr/bin/python3 -c "import hapld, sys; sys.stdout.write(hapld.__file__ + ' ' + str(len(hapld.pairs(sys.argv[1], threads=2))))" "$source/examples/demo.vcf.gz")" = \
      "$root/lib/python3/dist-packages/hapld/__init__.py $(($("$build/hapld/hapld" pairs "$source/examples/demo.vcf.gz" | wc -l) - 1))" ] ||
      fail "$what: the Python package does not import or does not give the command's pairs"
  fi
}

cmake --install "$build" --prefix "$work/prefix" > /dev/null
check_tree "$work/prefix" "install tree"

cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/deb/*.deb)
[ "$(basename "$deb")" = "hapld_${version}_$(dpkg --print-architecture).deb" ] || fail "package file $deb"
# The package must depend on the Debian package of the htslib the programs link.
library=$(ldd "$build/hapwin/hapwin" | awk '/libhts\.so/ {print $3}')
htslib_package=$(dpkg -S "$(realpath "$library")" 2>/dev/null | sed 's/:.*//' | head -n 1)
[ -n "$htslib_package" ] || htslib_package=$(dpkg -S "$library" | sed 's/:.*//' | head -n 1)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in "$htslib_package" libcairo2 fonts-dejavu-core; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends '$depends' lacks $needed"
done
dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr" "package"
# The package's programs are stripped (the built ones keep their symbols).
for program in hapwin hapflow happlot hapld; do
  ! readelf -S "$work/root/usr/bin/$program" | grep -q '\.symtab' || fail "package: $program is not stripped"
done
echo "install tree and package of hapld $version: fine (depends on $depends)"
