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
          grep -oE '^ *Tag[A-Za-z]+' "$source_dir/standins/taglib/VADEVUZA_hooks.def" | tr -d ' ') | sort -u)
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
# Pages recognised on two jobs, an engine opened on each: the decoder's verdicts still
# reach cmptool through the system's libtiff, which Tesseract's Leptonica shares.
as_user "$prefix/bin/cmptool" to-pdf --ocr -j 2 sample.cmp sample.cmp sample.cmp sample-ocr-jobs.pdf \
  || fail "to-pdf --ocr -j 2 of three pages"
as_user "$prefix/bin/cmptool" to-cals sample.cmp sample.cal
as_user tiffinfo sample.tif 2>/dev/null | grep -q "Image Width: 240 Image Length: 160" || fail "TIFF"
as_user qpdf --check sample.pdf >/dev/null || fail "PDF"
as_user qpdf --check sample-ocr.pdf >/dev/null || fail "PDF with --ocr"
as_user qpdf --check sample-ocr-jobs.pdf >/dev/null || fail "PDF with --ocr -j 2"
[ "$(stat -c %s sample.cal)" = $((2048 + 291)) ] || fail "CALS file size"
echo "the moved cmptool, run as $(as_user id -un): info, TIFF, PDF (and with --ocr) and CALS of the sample"

doc=$prefix/share/doc/vivere
# Runs a build of the guide's C++ example or C host (the source tells which) and checks
# what it prints and writes, and that the guide's excerpts of its language are in it.
check_program() {  # program source scratch [as_user]
  "${@:4}" python3 "$user_home/check_example.py" --guide "$doc/host-guide.md" --source "$2" \
    --fixture "$user_home/page_noise.cmp" --scratch "$3" -- "$1" >/dev/null \
    || fail "$1 does not do what the guide shows"
}

# The guide's C host, as the guide builds it (#include <vivere/vivere.h>), against the
# build tree: its include folder and the libraries in bin/.
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/c_host_build_tree" "$doc/example/c_host.c" \
  -I"$build_dir/include" -DVIVERE_DRIVER="\"$build_dir/bin/VIVERE.so\"" \
  -L"$build_dir/bin" -l:VADEVUZA.so -Wl,-rpath,"$build_dir/bin" -ldl
check_program "$work/c_host_build_tree" "$doc/example/c_host.c" "$work/scratch-build-tree"
[ ! -e "$build_dir/include/taglib.h" ] || fail "the build tree's include folder holds taglib.h itself"
echo "the C host built against the build tree, with -I BUILD/include"

# A folder a host is given for its includes holds vivere/ and no header of ours itself.
check_include_dirs() {  # what-gave-them dir...
  local what=$1 dir
  shift
  [ $# -gt 0 ] || fail "$what gives no include folder"
  for dir; do
    [ -f "$dir/vivere/vivere.h" ] || fail "$what's include folder $dir holds no vivere/vivere.h"
    [ ! -e "$dir/taglib.h" ] && [ ! -e "$dir/iofns.h" ] || fail "$what puts $dir, with the generic names, on the include path"
  done
}

# With find_package(VIVERE) and CMAKE_PREFIX_PATH: the example project the
# documentation folder holds, against the moved tree.
as_user cmake -S "$doc/example" -B "$user_home/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
as_user cmake --build "$user_home/cmake-build" >/dev/null
mapfile -t dirs < <(grep -ho 'INTERFACE_INCLUDE_DIRECTORIES "[^"]*"' "$prefix"/lib/*/cmake/VIVERE/VIVERETargets.cmake \
                    | sed -E 's/.*"(.*)"/\1/' | tr ';' '\n' | sed "s|\${_IMPORT_PREFIX}|$prefix|" | sort -u)
check_include_dirs "the CMake package" "${dirs[@]}"

# With pkg-config alone and PKG_CONFIG_PATH: a tree where it was installed gives its
# paths as they are, a moved one is named with --define-variable=prefix.
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
chmod -R a+rX "$work/prefix"
for tree in "$work/prefix" "$prefix"; do
  pc_dir=$(echo "$tree"/lib/*/pkgconfig)
  if [ "$tree" = "$prefix" ]; then
    pc() { as_user env PKG_CONFIG_PATH="$pc_dir" pkg-config --define-variable=prefix="$tree" "$@" vivere; }
    build=pc-moved
  else
    pc() { as_user env PKG_CONFIG_PATH="$pc_dir" pkg-config "$@" vivere; }
    build=pc-build
  fi
  modules=$(echo "$tree"/lib/*/vivere)
  driver=$(pc --variable=driver)
  [ "$driver" = "$modules/VIVERE.so" ] || fail "pkg-config in $tree gives the driver as $driver"
  mapfile -t dirs < <(pc --cflags-only-I | tr ' ' '\n' | sed -n 's/^-I//p')
  check_include_dirs "pkg-config" "${dirs[@]}"
  mkdir -p "$user_home/$build" && chown --reference="$user_home" "$user_home/$build"
  # shellcheck disable=SC2046
  as_user c++ -std=c++17 -Wall -Wextra -Werror -o "$user_home/$build/host_example" \
    "$doc/example/host_example.cpp" -DVIVERE_DRIVER="\"$driver\"" $(pc --cflags --libs) -ldl
  # shellcheck disable=SC2046
  as_user cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$user_home/$build/c_host" \
    "$doc/example/c_host.c" -DVIVERE_DRIVER="\"$driver\"" $(pc --cflags --libs) -ldl
  # The host's RUNPATH is the module folder itself, no ../ in it.
  runpath=$(readelf -d "$user_home/$build/c_host" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = "$modules" ] || fail "pkg-config in $tree gives a host the RUNPATH $runpath"
done

for build in cmake-build pc-build pc-moved; do
  check_program "$user_home/$build/host_example" "$doc/example/host_example.cpp" \
    "$user_home/scratch-$build-cpp" as_user
  check_program "$user_home/$build/c_host" "$doc/example/c_host.c" "$user_home/scratch-$build-c" as_user
done
echo "the guide's example and the C host, built with find_package (moved tree) and with pkg-config (in place and moved), include <vivere/vivere.h>"

# The licence and the notice: every library an installed file links (but the C
# library) is credited in the notice under the artefact that carries it, as its
# Debian package.
notice=$prefix/share/doc/vivere/THIRD-PARTY-NOTICES.txt
[ -f "$prefix/share/doc/vivere/LICENSE" ] || fail "no LICENSE installed"
grep -q "^MIT License" "$prefix/share/doc/vivere/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q "^Copyright (c) .* The VIVERE authors$" "$prefix/share/doc/vivere/LICENSE" || fail "LICENSE names no holder"
[ -f "$notice" ] || fail "no THIRD-PARTY-NOTICES.txt installed"
section() {  # the lines of one artefact's list in the notice
  awk -v name="$1:" '$0 == name {on = 1; next} on && /^$/ {exit} on' "$notice"
}
credited=0
for file in "$modules"/*.so "$prefix/bin/cmptool"; do
  case $(basename "$file") in
    cmptool) artefact=cmptool ;;
    cmptool_ocr.so) artefact=cmptool-ocr ;;
    *) artefact=libvivere ;;
  esac
  listed=$(section "$artefact")
  for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $needed in
      libc.so.*|libm.so.*|ld-linux*|VIVPLAT.so|VADEVUZA.so|TEVLOCN.so) continue ;;
    esac
    path=$(ldd "$file" | awk -v name="$needed" '$1 == name {print $3}')
    [ -n "$path" ] || fail "$needed, which $file links, is not found"
    package=$( (dpkg -S "$(readlink -f "$path")" || dpkg -S "$path") 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$package" ] || fail "no Debian package holds $path"
    grep -qF "from Debian's $package " <<<"$listed" \
      || fail "the notice does not credit $package ($needed, linked by $(basename "$file")) under $artefact"
    credited=$((credited + 1))
  done
done
for library in CLI11 "JSON for Modern C++" "GCC runtime"; do
  section cmptool | grep -q "^  $library (.*): compiled into cmptool;" \
    || fail "the notice does not credit $library as compiled into cmptool"
done
grep -q "^Redistribution and use in source and binary forms" "$notice" || fail "the notice lacks CLI11's licence text"
echo "LICENSE installed; the notice credits the $credited libraries the installed files link, and those compiled into cmptool"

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
[ "$(grep -c -- '--jobs' <<<"$shown")" -ge 1 ] || fail "the manual page does not show --jobs"
if grep -E -- '--jobs N=[0-9]' <<<"$shown"; then
  fail "the manual page gives the build machine's job count as the default"
fi
if grep -w LIBDIR <<<"$shown"; then
  fail "the manual page names a folder LIBDIR"
fi
grep -qF "../$(realpath --relative-to="$prefix" "$modules")/" <<<"$shown" \
  || fail "the manual page does not name the module folder"

# Its ENVIRONMENT section names every setting the tool and the URL library read (the
# test builds' own hooks, CMPTOOL_TEST_*, aside).
environment=$(awk '/^ENVIRONMENT/ {on = 1; next} on && /^[A-Z]/ {exit} on' <<<"$shown")
settings=$(grep -rhoE 'getenv\("[A-Za-z_]+"\)|"VIVERE_NET_[A-Z_]+"' "$source_dir/tools" \
             "$source_dir/standins/wininet" "$source_dir/client" "$source_dir/platform" \
           | sed -E 's/getenv\((.*)\)/\1/; s/"//g' | grep -v '^CMPTOOL_TEST_' | sort -u)
[ "$(wc -l <<<"$settings")" -ge 10 ] || fail "too few settings found in the sources: $settings"
for setting in $settings; do
  grep -qw -- "$setting" <<<"$environment" || fail "the manual page's ENVIRONMENT does not name $setting"
done
echo "the manual page: no build machine's -j, no LIBDIR, and the $(wc -l <<<"$settings") settings the code reads in ENVIRONMENT"
