#!/usr/bin/env bash
# Builds the Debian package of a build tree, checks its control fields and file list, unpacks it
# into a scratch root and tries what it installs: the converter, the desktop entry, the AppStream
# metadata, the icons, the man pages, the bash completion and the copyright file.
# Usage: package_test.sh BUILD-DIR GOLDEN-DIR VERSION APP-ID "ICON-SIZES" LICENSE-FILE SOURCE-DIR
set -euo pipefail
build=$1 golden=$2 version=$3 id=$4 sizes=$5 licence=$6 source=$7

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli man groff file; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: scripts/install-deps package installs the packaging tools" >&2
    exit 1
  }
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what expected actual
  [[ $2 == "$3" ]] || fail "$1: expected '$2', got '$3'"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package, from the tree as it is built.
arch=$(dpkg --print-architecture)
deb=$work/tidewell_${version}_${arch}.deb
if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack"
fi
[[ -f $deb ]] || { fail "no $(basename "$deb") in: $(ls "$work")"; exit 1; }

# Control fields; the versioned dependencies come only from dpkg-shlibdeps.
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq Package tidewell "$(field Package)"
expect_eq Version "$version" "$(field Version)"
expect_eq Architecture "$arch" "$(field Architecture)"
depends=$(field Depends)
mapfile -t dependencies < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
for library in libc6 libstdc++6 libmseed2 libqt6core6 libqt6gui6 libqt6widgets6; do
  found=false
  for dependency in "${dependencies[@]}"; do
    [[ $dependency == "$library (>= "[0-9]*")" ]] && found=true
  done
  $found || fail "Depends does not name $library with a version: $depends"
done
[[ $(field Maintainer) =~ ^.+\ \<.+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ -n $(field Section) && -n $(field Priority) ]] || fail "no Section or Priority"
description=$(field Description)
[[ $(head -n 1 <<<"$description") == "convert record files to plain text" ]] ||
  fail "Description's first line: $(head -n 1 <<<"$description")"
[[ $(wc -l <<<"$description") -gt 2 ]] || fail "Description has no long text"
while IFS= read -r line; do
  [[ ${#line} -le 80 ]] || fail "Description line longer than 80: $line"
done <<<"$description"

# The file list, with owners and modes.
expected=(
  "-rwxr-xr-x ./usr/bin/tidewell"
  "-rwxr-xr-x ./usr/bin/tidewell-cli"
  "-rwxr-xr-x ./usr/libexec/tidewell/tidewell-plot"
  "-rw-r--r-- ./usr/share/applications/$id.desktop"
  "-rw-r--r-- ./usr/share/bash-completion/completions/tidewell-cli"
  "-rw-r--r-- ./usr/share/doc/tidewell/copyright"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$id.svg"
  "-rw-r--r-- ./usr/share/man/man1/tidewell-cli.1.gz"
  "-rw-r--r-- ./usr/share/man/man1/tidewell.1.gz"
  "-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml"
)
for size in $sizes; do
  expected+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
listing=$(dpkg-deb -c "$deb")
actual=$(awk '$1 !~ /^d/ { print $1, $6 }' <<<"$listing" | sort)
if [[ $actual != "$(printf '%s\n' "${expected[@]}" | sort)" ]]; then
  fail "file list differs (< expected, > in the package):
$(diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual") || true)"
fi
awk '$2 != "root/root" { exit 1 }' <<<"$listing" || fail "files not owned by root/root"

# Unpacked into a scratch root, as dpkg would place it.
root=$work/root
dpkg -x "$deb" "$root"
for program in bin/tidewell bin/tidewell-cli libexec/tidewell/tidewell-plot; do
  kind=$(file -b "$root/usr/$program")
  [[ $kind == ELF*executable*", stripped" ]] || fail "$program: $kind"
  missing=$(ldd "$root/usr/$program" | grep 'not found' || true)
  [[ -z $missing ]] || fail "$program needs libraries that are not there: $missing"
done
icons=$root/usr/share/icons/hicolor
for size in $sizes; do
  png=$icons/${size}x${size}/apps/$id.png
  [[ $(file -b "$png") == "PNG image data, $size x $size, "* ]] || fail "$png: $(file -b "$png")"
done
[[ $(file -b "$icons/scalable/apps/$id.svg") == SVG* ]] || fail "the scalable icon is no SVG"
# The installed icons are the ones painted in the build, which the icon tests compare with the
# window's icon.
(cd "$icons" && find . -type f | sort) >"$work/icons.list"
while IFS= read -r icon; do
  cmp -s "$icons/$icon" "$build/packaging/hicolor/$icon" || fail "$icon differs from the build's"
done <"$work/icons.list"

# The installed converter runs, tells its version, and converts byte for byte.
cli=$root/usr/bin/tidewell-cli
expect_eq "tidewell-cli --version" "tidewell-cli $version" "$("$cli" --version)"
cp -r "$golden/in" "$work/in"
status=0
summary=$(cd "$work" && "$cli" -q in out) || status=$?
expect_eq "conversion status (one file has no signature)" 1 "$status"
expect_eq "conversion summary" $'3 file(s) found!\n2 of 3 file(s) converted' "$summary"
diff -r "$golden/out" "$work/out" >&2 || fail "the converted text differs from the golden files"
# The installed list and plot: tidewell-cli finds the plot's program where it is installed.
listed=$(cd "$work" && "$cli" list --format csv in | cut -d, -f1,13 | tr -d '\r' | sort) || true
expect_eq "tidewell-cli list" $'c0000001.r00,ok\nnotes.r01,no-signature\npath,status\nsite4/c0001143.r15,ok' \
  "$listed"
"$cli" plot "$work/in/site4/c0001143.r15" -o "$work/plot.png" --width 400 --height 300 ||
  fail "tidewell-cli plot failed"
[[ $(file -b "$work/plot.png") == "PNG image data, 400 x 300, "* ]] || fail "plot: $(file -b "$work/plot.png")"
# The installed coverage, with its picture from the same program.
covered=$("$cli" coverage --sample-rate 100 --plot "$work/coverage.png" "$work/in" | tail -n 1) ||
  fail "tidewell-cli coverage failed"
expect_eq "tidewell-cli coverage" \
  "3 files: 2 record files, 0 miniSEED files, 1 passed over, 0 problems; 2 streams" "$covered"
[[ $(file -b "$work/coverage.png") == "PNG image data, 1600 x "* ]] ||
  fail "coverage --plot: $(file -b "$work/coverage.png")"

# The desktop entry and the metadata pass their validators and point at what is installed.
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[[ -z $report ]] || fail "desktop-file-validate says: $report"
expect_eq "the desktop entry's icon" "Icon=$id" "$(grep '^Icon=' "$desktop")"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x $root/usr/bin/$program ]] || fail "the desktop entry runs '$program', which is not installed"
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
report=$(appstreamcli validate-tree --no-net "$root/usr" 2>&1) || fail "validate-tree: $report"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $id.desktop"
expect_eq "the metadata's project licence" "<project_license>Apache-2.0</project_license>" \
  "$(grep -o '<project_license>.*</project_license>' "$metainfo")"

# The copyright file is machine-readable: its Format line, every file under Apache-2.0 unless a
# stanza says otherwise, every licence it names given its text, and the full text it points to
# is the LICENSE of the source tree.
copyright=$root/usr/share/doc/tidewell/copyright
expect_eq "the copyright file's first line" \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$(head -n 1 "$copyright")"
stanza() {  # FIELD VALUE: the paragraphs whose FIELD is VALUE
  awk -v RS= -v field="$1" -v value="$2" \
    '{ n = split($0, lines, "\n"); for (i = 1; i <= n; i++) if (lines[i] == field ": " value) print $0 "\n" }' \
    "$copyright"
}
all=$(stanza Files '*')
[[ -n $all ]] || fail "the copyright file has no 'Files: *' stanza"
expect_eq "the licence of Files: *" "License: Apache-2.0" "$(grep '^License:' <<<"$all")"
[[ $(grep -c '^Copyright: ' <<<"$all") -eq 1 ]] || fail "Files: * has no Copyright line"
# The licences whose License line is followed by their text, where it is or in a paragraph of its own.
given=$(awk '/^License: / { name = substr($0, 10); next }
             name != "" && /^ / { print name } { name = "" }' "$copyright" | sort -u)
while read -r name; do
  grep -qxF -- "$name" <<<"$given" || fail "the copyright file names $name but gives no text of it"
done < <(awk -v RS= '/(^|\n)Files:/' "$copyright" | sed -n 's/^License: //p' | sort -u)
while IFS= read -r line; do
  [[ $line =~ ^([A-Z][A-Za-z-]*:|\ |$) ]] || fail "copyright: not a field or its continuation: $line"
done <"$copyright"
full=$(sed -n 's/.*"\(\/usr\/share\/common-licenses\/Apache-2\.0\)".*/\1/p' <<<"$all")
expect_eq "the full text the copyright file names" /usr/share/common-licenses/Apache-2.0 "$full"
cmp -s "$licence" "$full" || fail "$licence is not the text of $full"

# The options of each command, as its help lists them.
options_of() {  # COMMAND
  "$cli" "$1" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sort
}
mapfile -t options < <(options_of convert)
[[ ${#options[@]} -ge 4 ]] || fail "no options in tidewell-cli --help"
mapfile -t list_options < <(options_of list)
mapfile -t plot_options < <(options_of plot)

# The man page's synopsis and option lists and the completion's data are the ones made from the
# commands' own command lines: what the build made, and what it makes again now.
made=$work/made
mkdir -p "$made"
"$build/cli/tidewell-cli-options" man "$build/packaging/man/tidewell-cli.1.template" \
  "$made/tidewell-cli.1" || fail "tidewell-cli-options man"
"$build/cli/tidewell-cli-options" bash "$source/packaging/completion/tidewell-cli.in" \
  "$made/completion" || fail "tidewell-cli-options bash"
zcat "$root/usr/share/man/man1/tidewell-cli.1.gz" | cmp -s - "$made/tidewell-cli.1" ||
  fail "the installed man page tidewell-cli.1 is not the one made from the command lines"
cmp -s "$root/usr/share/bash-completion/completions/tidewell-cli" "$made/completion" ||
  fail "the installed completion is not the one made from the command lines"
grep -qE '^(\.\\" |# )tidewell-cli-options: ' "$made/tidewell-cli.1" "$made/completion" &&
  fail "a marker line is left in the man page or the completion"

# The man pages render without a warning, have their sections, and name every option.
for page in tidewell tidewell-cli; do
  man=$root/usr/share/man/man1/$page.1.gz
  warnings=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $page: $warnings"
  warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
  [[ -z $warnings ]] || fail "groff $page: $warnings"
  zcat "$man" | grep -qx '\.\\" SPDX-License-Identifier: Apache-2\.0' ||
    fail "man $page has no SPDX-License-Identifier line"
  # Every indented block and example is closed, or the text after it stays indented.
  for pair in "RS RE" "EX EE"; do
    read -r open close <<<"$pair"
    opened=$(zcat "$man" | grep -c "^\.$open\b" || true)
    closed=$(zcat "$man" | grep -c "^\.$close\b" || true)
    [[ $opened -eq $closed ]] || fail "man $page has $opened .$open but $closed .$close"
  done
  text=$(LC_ALL=C MANWIDTH=80 man -l "$man" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "man $page has no $section section"
  done
  grep -q "^Tidewell ${version}[[:space:]]" <<<"$text" ||
    fail "man $page does not name version $version"
done
text=$(LC_ALL=C MANWIDTH=80 man -l "$root/usr/share/man/man1/tidewell-cli.1.gz" 2>/dev/null)
# Each command's section of OPTIONS names each of its options.
section_of() {  # COMMAND
  awk -v head="   tidewell-cli $1" '$0 == head { on = 1; next } /^   [^ ]/ || /^[^ ]/ { on = 0 } on' \
    <<<"$text"
}
for command in convert list plot; do
  declare -n names=options
  [[ $command == list ]] && declare -n names=list_options
  [[ $command == plot ]] && declare -n names=plot_options
  section=$(section_of "$command")
  [[ -n $section ]] || fail "man tidewell-cli has no options of $command"
  for option in "${names[@]}"; do
    grep -qE -- "^ {7}(.*[ ,])?$option([ ,]|$)" <<<"$section" ||
      fail "man tidewell-cli does not describe $command $option"
  done
  unset -n names
done

# The completion offers every option, and folders (not files) for the paths; with the helpers of
# the bash-completion package when it is there, and on its own.
mkdir -p "$work/try/in folder" "$work/try/out"
touch "$work/try/notes.txt"
helpers=(none)
bash_completion=/usr/share/bash-completion/bash_completion
[[ -f $bash_completion ]] && helpers+=("$bash_completion")
export COMPLETION=$root/usr/share/bash-completion/completions/tidewell-cli
for helper in "${helpers[@]}"; do
  offered=$(cd "$work/try" && HELPER=$helper bash --norc --noprofile -c '
      [[ $HELPER == none ]] || source "$HELPER"
      source "$COMPLETION"
      complete -p tidewell-cli >/dev/null || exit 1
      offer() {
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMPREPLY=()
        COMP_POINT=${#COMP_LINE}
        _tidewell_cli
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"
      }
      offer tidewell-cli -
      offer tidewell-cli ""
      offer tidewell-cli --overwrite "in folder" o
      offer tidewell-cli --q
      offer tidewell-cli list --format ""
      offer tidewell-cli plot --w
      offer tidewell-cli --format ""
      offer tidewell-cli convert --format mseed --layout ""
      offer tidewell-cli --record-length ""
      offer tidewell-cli list -
      offer tidewell-cli plot -
      offer tidewell-cli help ""
      offer tidewell-cli list --sort ""
      offer tidewell-cli coverage --p
      offer tidewell-cli coverage --format ""')
  expect_eq "completion ($helper) of -" "$(printf '%s\n' "${options[@]}" | paste -sd '|')" \
    "$(sed -n 1p <<<"$offered")"
  expect_eq "completion ($helper) of a path" "convert|coverage|help|in folder|list|out|plot" \
    "$(sed -n 2p <<<"$offered")"
  expect_eq "completion ($helper) of the second path" "out" "$(sed -n 3p <<<"$offered")"
  expect_eq "completion ($helper) of --q" "--quiet" "$(sed -n 4p <<<"$offered")"
  expect_eq "completion ($helper) of list --format" "csv|json|table" "$(sed -n 5p <<<"$offered")"
  expect_eq "completion ($helper) of plot --w" "--width" "$(sed -n 6p <<<"$offered")"
  expect_eq "completion ($helper) of --format" "mseed|sds|text" "$(sed -n 7p <<<"$offered")"
  expect_eq "completion ($helper) of --layout" "mirror|sds" "$(sed -n 8p <<<"$offered")"
  expect_eq "completion ($helper) of --record-length" "4096|512" "$(sed -n 9p <<<"$offered")"
  expect_eq "completion ($helper) of list -" "$(printf '%s\n' "${list_options[@]}" | paste -sd '|')" \
    "$(sed -n 10p <<<"$offered")"
  expect_eq "completion ($helper) of plot -" "$(printf '%s\n' "${plot_options[@]}" | paste -sd '|')" \
    "$(sed -n 11p <<<"$offered")"
  expect_eq "completion ($helper) of help" "convert|coverage|help|list|plot" \
    "$(sed -n 12p <<<"$offered")"
  expect_eq "completion ($helper) of list --sort" "batch|path" "$(sed -n 13p <<<"$offered")"
  expect_eq "completion ($helper) of coverage --p" "--plot" "$(sed -n 14p <<<"$offered")"
  expect_eq "completion ($helper) of coverage --format" "csv|json|table" \
    "$(sed -n 15p <<<"$offered")"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "tidewell_${version}_${arch}.deb: control fields, $(wc -l <<<"$actual") files, programs," \
  "validators, man pages and completion check out"
