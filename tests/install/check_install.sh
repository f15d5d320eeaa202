#!/usr/bin/env bash
# The installed tree as its users meet it: installed into a temporary prefix, moved,
# then used as an unprivileged user, the moved cmptool run on the sample, and the host
# guide's example and the C host built against the moved tree with find_package(VIVERE)
# and with pkg-config, and run. Every installed file is free of build paths and every
# installed library of test hooks; the manual page shows every command and option.
#
#   check_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(readlink -f "$1")
build_dir=$(readlink -f "$2")
work=$(mktemp -d /tmp/viv-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix=$work/moved

# The module folder, wherever GNUInstallDirs put the library folder.
modules=$(dirname "$(find "$prefix" -name VIVERE.so)")
[ -n "$modules" ] || fail "no VIVERE.so installed"
for module in VIVERE VIVPLAT VADEVUZA TEVLOCN tevramn WININET cmptool_ocr; do
  [ -f "$modules/$module.so" ] || fail "$module.so is not in $modules"
done

# No installed file names the build or source tree.
if grep -rlF -e "$build_dir" -e "$source_dir" "$prefix"; then
  fail "the files above hold a build path"
fi

# No installed library or program holds, or calls, a test hook.
hooks=$( (grep -oE '^VIV_EXPORT [^(]* \**([A-Za-z]+)\(' "$source_dir/platform/include/viv_platform_hooks.h" \
            | sed -E 's/.* \**([A-Za-z]+)\($/\1/'
          grep -oE '^ *Tag[A-Za-z]+' "$source_dir/host/taglib/VADEVUZA_hooks.def" | tr -d ' ') | sort -u)
[ "$(echo "$hooks" | wc -l)" -ge 10 ] || fail "too few hook names found: $hooks"
for file in "$modules"/*.so "$prefix/bin/cmptool"; do
  found=$(nm -D "$file" | awk '{print $NF}' | grep -xF "$hooks" || true)
  [ -z "$found" ] || fail "$file holds test hooks: $found"
done
# cmptool's own hooks are functions of the program, which nm -D cannot see: no
# installed file names their variables, and the installed cmptool obeys none of them
# (held at its first temporary, it would never end).
if grep -rlF "CMPTOOL_TEST_" "$prefix"; then
  fail "the files above hold cmptool's test hooks"
fi
hooked=$work/hooked
mkdir -p "$hooked"
if ! CMPTOOL_TEST_HOLD_AT=1 CMPTOOL_TEST_BLOCK_MANIFEST=1 timeout 60 "$prefix/bin/cmptool" convert --to tiff -q \
    -o "$hooked" --manifest "$hooked/m.jsonl" "$source_dir/samples/sample.cmp" >/dev/null; then
  fail "the installed cmptool obeys its test hooks"
fi
echo "no build path in any installed file; no test hook in $(ls "$modules" | wc -l) libraries and cmptool"

# Everything below runs as another user, who owns nothing of the build.
chmod -R a+rX "$work"
user_home=$work/home
mkdir -p "$user_home"
# What the other user runs or reads is copied where that user can, wherever the checkout lies.
cp "$source_dir/samples/sample.cmp" "$source_dir/tests/data/page_noise.cmp" \
  "$source_dir/docs/example/check_example.py" "$user_home/"
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$user_home"
  as_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      env -i HOME="$user_home" PATH=/usr/bin:/bin "$@"
  }
else
  as_user() { env HOME="$user_home" "$@"; }
fi

cd "$user_home"
as_user "$prefix/bin/cmptool" info sample.cmp | grep -qx "width: 240" || fail "cmptool info"
as_user "$prefix/bin/cmptool" to-tiff sample.cmp sample.tif
as_user "$prefix/bin/cmptool" to-pdf sample.cmp sample.pdf
as_user "$prefix/bin/cmptool" to-pdf --ocr sample.cmp sample-ocr.pdf
as_user "$prefix/bin/cmptool" to-cals sample.cmp sample.cal
as_user tiffinfo sample.tif 2>/dev/null | grep -q "Image Width: 240 Image Length: 160" || fail "TIFF"
as_user qpdf --check sample.pdf >/dev/null || fail "PDF"
as_user qpdf --check sample-ocr.pdf >/dev/null || fail "PDF with --ocr"
[ "$(stat -c %s sample.cal)" = $((2048 + 291)) ] || fail "CALS file size"
echo "the moved cmptool, run as $(as_user id -un): info, TIFF, PDF (and with --ocr) and CALS of the sample"

doc=$(dirname "$(find "$prefix" -name host-guide.md)")
c_host_output="format: DEVAZIZ Files (*.CMP), I/O table version 3
read: 256 x 256 pels, 17249 coded bytes
missing: ERR_OPEN (-4515)"

# With find_package(VIVERE): the example project the documentation folder holds.
as_user cmake -S "$doc/example" -B "$user_home/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
as_user cmake --build "$user_home/cmake-build" >/dev/null
# With pkg-config alone.
pc_dir=$(dirname "$(find "$prefix" -name vivere.pc)")
pc() { as_user env PKG_CONFIG_PATH="$pc_dir" pkg-config "$@" vivere; }
driver=$(pc --variable=driver)
mkdir -p "$user_home/pc-build" && chown --reference="$user_home" "$user_home/pc-build"
# shellcheck disable=SC2046
as_user c++ -std=c++17 -Wall -Wextra -Werror -o "$user_home/pc-build/host_example" \
  "$doc/example/host_example.cpp" -DVIVERE_DRIVER="\"$driver\"" $(pc --cflags --libs) -ldl
# shellcheck disable=SC2046
as_user cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$user_home/pc-build/c_host" \
  "$doc/example/c_host.c" -DVIVERE_DRIVER="\"$driver\"" $(pc --cflags --libs) -ldl

for build in cmake-build pc-build; do
  as_user python3 "$user_home/check_example.py" --guide "$doc/host-guide.md" \
    --source "$doc/example/host_example.cpp" --fixture "$user_home/page_noise.cmp" \
    --scratch "$user_home/scratch-$build" -- "$user_home/$build/host_example" \
    >/dev/null || fail "the guide's example built in $build"
  got=$(as_user "$user_home/$build/c_host" "$user_home/page_noise.cmp")
  [ "$got" = "$c_host_output" ] || fail "c_host built in $build printed: $got"
done
echo "the guide's example and the C host, built against the moved tree with find_package and with pkg-config"

# The manual page shows every command the tool lists and every option of each.
page=$(find "$prefix" -name cmptool.1.gz)
shown=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null)
commands=$("$prefix/bin/cmptool" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')
[ -n "$commands" ] || fail "cmptool --help lists no commands"
for command in $commands; do
  grep -q "^   $command\$" <<<"$shown" || fail "the manual page has no section for $command"
  for option in $("$prefix/bin/cmptool" "$command" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,'); do
    grep -qF -- "$option" <<<"$shown" || fail "the manual page does not show $command $option"
  done
done
echo "the manual page shows the $(echo $commands | wc -w) commands and their options"
