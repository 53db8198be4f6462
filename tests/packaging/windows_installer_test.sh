#!/usr/bin/env bash
# Installs the Windows installer silently into a scratch Wine prefix, checks what it put in place
# (the dialog, the command line and the libmseed.dll they load under Program Files, Tidewell's
# licence and the licences folder, the dialog in the Start menu, their folder on the user's PATH,
# the uninstaller registered with Windows and the dialog's icon), runs the installed command line
# on the golden files and compares its texts byte for byte, then uninstalls it silently and finds
# nothing left; installed again with /DESKTOP, the desktop has a shortcut.
# Wine is stopped by its prefix's wineserver at the end, also on failure.
# Usage: windows_installer_test.sh SETUP.EXE GOLDEN-DIR VERSION LICENSE-FILE LICENCES-DIR
set -euo pipefail
setup=$(realpath "$1") golden=$(realpath "$2") version=$3 licence=$(realpath "$4")
licences=$(realpath "$5")

for tool in wine wineserver x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: scripts/install-deps windows installs it" >&2
    exit 1
  }
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }

folder="$WINEPREFIX/drive_c/Program Files/Tidewell"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidewell'
query() {  # KEY VALUE: the value's data, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

wine "$setup" /S || fail "the installer ended with status $?"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tidewell"
desktop="$WINEPREFIX/drive_c/users/Public/Desktop/Tidewell.lnk"
[[ -f $folder/tidewell-cli.exe ]] || fail "no tidewell-cli.exe in Program Files\\Tidewell"
[[ -f $folder/tidewell.exe ]] || fail "no tidewell.exe in Program Files\\Tidewell"
[[ -f $menu/Tidewell.lnk ]] || fail "no Start menu entry for the dialog"
[[ ! -e $desktop ]] || fail "a desktop shortcut that was not asked for"
[[ $(query "$key" DisplayIcon) == *'tidewell.exe,0' ]] ||
  fail "DisplayIcon: '$(query "$key" DisplayIcon)'"
[[ -f $folder/uninstall.exe ]] || fail "no uninstall.exe beside it"

# libmseed as a DLL beside the programs that load it; Tidewell's licence and the licences folder
# as the build made them, each part of the programs named in its README.
for program in tidewell.exe tidewell-cli.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/^\tDLL Name: //p')
  grep -qx libmseed.dll <<<"$imports" || fail "$program does not load libmseed.dll: $imports"
done
[[ -f $folder/libmseed.dll ]] || fail "no libmseed.dll beside the programs"
cmp -s "$licence" "$folder/LICENSE.txt" || fail "LICENSE.txt is not Tidewell's licence"
for name in README.txt libmseed-LICENSE.txt libmseed-copyright.txt CLI11-copyright.txt \
  mingw-w64-copyright.txt gcc-copyright.txt GPL-3.txt; do
  [[ -s $folder/licences/$name ]] || fail "no licences\\$name"
done
diff -r "$licences" "$folder/licences" >&2 || fail "the licences folder differs from the build's"
compgen -G "$folder/licences/libmseed_*.orig.tar.*" >/dev/null ||
  fail "no source of libmseed in the licences folder"
for name in "$folder"/licences/*; do
  [[ -e $name ]] || continue
  [[ $name == */README.txt ]] || grep -qF "$(basename "$name")" "$folder/licences/README.txt" ||
    fail "licences\\README.txt does not name $(basename "$name")"
done
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$folder/licences/libmseed-LICENSE.txt" ||
  fail "libmseed-LICENSE.txt lacks the LGPL"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$folder/licences/gcc-copyright.txt" ||
  fail "gcc-copyright.txt lacks the GCC Runtime Library Exception"
grep -q 'winpthreads' "$folder/licences/mingw-w64-copyright.txt" ||
  fail "mingw-w64-copyright.txt does not cover winpthreads"
[[ $(query 'HKCU\Environment' Path) == *'C:\Program Files\Tidewell'* ]] ||
  fail "the user's PATH lacks the folder: '$(query 'HKCU\Environment' Path)'"
[[ $(query "$key" DisplayVersion) == "$version" ]] ||
  fail "DisplayVersion: '$(query "$key" DisplayVersion)'"
[[ $(query "$key" UninstallString) == *'uninstall.exe'* ]] || fail "no UninstallString"

# The installed program, found on the PATH the installer set, on the golden files.
cp -r "$golden/in" "$work/in"
pushd "$work" >/dev/null
version_line=$(wine cmd /c "tidewell-cli.exe --version" 2>&1 | tr -d '\r')
[[ $version_line == "tidewell-cli $version" ]] || fail "--version said '$version_line'"
status=0
wine "$folder/tidewell-cli.exe" in out >"$work/stdout" 2>"$work/stderr" || status=$?
[[ $status -eq 1 ]] || fail "the conversion ended with status $status, not 1 (one file has no signature)"
grep -qx '2 of 3 file(s) converted' "$work/stdout" || fail "closing count: $(tail -1 "$work/stdout")"
diff -r "$golden/out" "$work/out" >&2 || fail "the texts differ from the golden files"
popd >/dev/null

# Uninstalled silently; the uninstaller runs a copy of itself and returns at once, so the test
# waits for every program of the prefix to end.
wine "$folder/uninstall.exe" /S || fail "the uninstaller ended with $?"
wineserver -w
[[ ! -e $folder ]] || fail "Program Files\\Tidewell is still there after the uninstall: $(ls "$folder")"
[[ ! -e $menu ]] || fail "the Start menu entry is still there after the uninstall"
[[ $(query 'HKCU\Environment' Path) != *'C:\Program Files\Tidewell'* ]] ||
  fail "the folder is still on the user's PATH"
[[ -z $(query "$key" DisplayName) ]] || fail "the uninstaller is still registered"

# The desktop shortcut, when asked for, and gone with the rest.
wine "$setup" /S /DESKTOP || fail "the installer with /DESKTOP ended with status $?"
[[ -f $desktop ]] || fail "no desktop shortcut with /DESKTOP"
wine "$folder/uninstall.exe" /S || fail "the uninstaller ended with $?"
wineserver -w
[[ ! -e $desktop && ! -e $folder ]] || fail "the desktop shortcut or the folder outlived the uninstall"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "windows installer: installed, ran and uninstalled"
