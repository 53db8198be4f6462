#!/usr/bin/env bash
# The dialog (ui/) and the desktop program (app/) use Qt and the core alone: no POSIX or Windows
# header and no POSIX call outside platform/, so that they build on Windows as they do here.
# Usage: system_headers_test.sh SOURCE-DIR
set -euo pipefail
cd "$1"
headers='unistd|fcntl|dirent|signal|csignal|pthread|poll|termios|pwd|grp|spawn|sched|dlfcn|err|libgen|glob|fnmatch|sys/[a-z_]+|windows|winbase|io|direct|process|shellapi|shlobj'
calls='open|close|read|write|pread|pwrite|stat|fstat|lstat|mkdir|rmdir|unlink|rename|fsync|getpid|kill|fork|exec[lv]p?e?|isatty|pipe|dup2?|sigaction|raise|pthread_[a-z_]+|readlink|realpath|chdir|getcwd|_exit|nanosleep|usleep|sleep|poll|ioctl'
found=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)(\.h)?>" ui/*.cpp ui/*.h app/*.cpp app/*.h || true)
found+=$(grep -nE "(^|[^A-Za-z0-9_.>])::($calls)[[:space:]]*\(" ui/*.cpp ui/*.h app/*.cpp app/*.h || true)
if [[ -n $found ]]; then
  echo "ui/ and app/ must leave the operating system to platform/; found:" >&2
  echo "$found" >&2
  exit 1
fi
echo "ui/ and app/: Qt and the core alone"
