#!/usr/bin/env bash
# Checks that every tracked C++ file under platform/, run/, support/, services/, tools/,
# tests/, bench/ and fuzz/ is laid out as .clang-format says. Lists the files
# that are not and exits 1 when there are any; 0 when all are formatted.
# Changes nothing. To see what clang-format would change in one file:
#   clang-format-14 FILE | diff FILE -
# Installs clang-format-14 first when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --dev-tools
cd "$root"

mapfile -t files < <(git ls-files -- 'platform/*.cpp' 'platform/*.hpp' 'run/*.cpp' 'run/*.hpp' \
  'support/*.cpp' 'support/*.hpp' \
  'services/*.cpp' 'services/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
unformatted=()
for file in "${files[@]}"; do
  clang-format-14 --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done

if ((${#unformatted[@]} == 0)); then
  echo "All ${#files[@]} C++ files are formatted."
  exit 0
fi
echo "${#unformatted[@]} of ${#files[@]} C++ files are not formatted (.clang-format):"
printf '  %s\n' "${unformatted[@]}"
exit 1
