#!/usr/bin/env bash
# Fails on an #include that runs against the layers, on any include cycle,
# on a system call header included above platform/, on a GLOB in the build,
# and on a source file no CMakeLists.txt names.
#
# Each folder of the program may include its own headers and those of the
# folders below it, as the table says: the services and support see only
# the platform's neutral headers, and only the entry points in run/ pick a
# backend (platform/posix or platform/windows); nothing includes what stands above
# it or beside it. tests/, bench/ and fuzz/ stand outside the layers and may
# include anything; their includes still count for the cycle check.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]="platform"
  [platform/posix]="platform/posix platform"
  [platform/windows]="platform/windows platform"
  [services/errors]="services/errors platform"
  [services/text]="services/text"
  [services/files]="services/files services/errors services/text platform"
  [services/console]="services/console services/errors services/text platform"
  [support]="support services/files services/errors services/text platform"
  [run]="run support services/console services/files services/errors services/text platform/posix platform/windows platform"
  [tools]="tools run support services/console services/files services/errors services/text platform/posix platform"
)

status=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r file; do
  folder=$(dirname "$file")
  while IFS= read -r included; do
    [[ -e $included ]] || continue  # a system header of the same spelling
    printf '%s %s\n' "$file" "$included" >>"$edges"
    case $folder in tests | tests/* | bench | bench/* | fuzz | fuzz/*) continue ;; esac
    if [[ -z ${allowed[$folder]+set} ]]; then
      echo "$file: the folder $folder has no place in the layers (scripts/check-layers.sh)"
      status=1
      continue
    fi
    target=$(dirname "$included")
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$file: includes $included, which $folder may not use (it may use: ${allowed[$folder]})"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.hpp')

# Only platform/ makes system calls: the program's other folders include
# none of the headers that declare them. tests/, bench/, tools/ and fuzz/
# are exempt.
syscall_headers='fcntl\.h|unistd\.h|sys/stat\.h|dirent\.h|sys/file\.h|termios\.h|poll\.h|signal\.h|sys/ioctl\.h'
while IFS= read -r file; do
  while IFS= read -r line; do
    echo "$file: includes <${line}>; only platform/ makes system calls"
    status=1
  done < <(sed -En "s@^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${syscall_headers})>.*@\1@p" "$file")
done < <(git ls-files 'run/*.cpp' 'run/*.hpp' 'support/*.cpp' 'support/*.hpp' 'services/*.cpp' 'services/*.hpp')

# The build names its sources: no file(GLOB ...) in any CMake file, so that
# a file that appears or disappears shows in the build's own diff, and the
# build never depends on what else happens to lie in a folder.
while IFS= read -r hit; do
  echo "$hit: a GLOB; list the files by name instead"
  status=1
done < <(git ls-files -z 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' | xargs -0 -r grep -n 'GLOB' || true)

# ... and every source file is named in the CMakeLists.txt of the nearest
# folder that has one: by its path from that folder, or, where the folder
# lists its targets, by its name without .cpp.
while IFS= read -r file; do
  folder=$(dirname "$file")
  while [[ $folder != . && ! -e $folder/CMakeLists.txt ]]; do folder=$(dirname "$folder"); done
  lists=$folder/CMakeLists.txt
  if [[ $folder == . ]]; then
    rel=$file
  else
    rel=${file#"$folder"/}
  fi
  if ! grep -qF -- "$rel" "$lists" && ! grep -qw -- "${rel%.cpp}" "$lists"; then
    echo "$file: not named in $lists; the build would leave it out"
    status=1
  fi
done < <(git ls-files '*.cpp')

# tsort lists a loop among the edges, and fails, when there is one.
if ! tsort "$edges" >/dev/null 2>"$edges.err"; then
  echo "include cycle:"
  cat "$edges.err"
  status=1
fi
rm -f "$edges.err"

if ((status == 0)); then
  echo "Every #include runs down the layers; no include cycle; no system call header above platform/;"
  echo "no GLOB in the build, and every source file named in its folder's CMakeLists.txt."
fi
exit "$status"
