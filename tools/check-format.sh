#!/usr/bin/env bash
# Checks that every C++ source of the project is as .clang-format lays it out; prints the files
# that are not. Fix them with: clang-format -i <files>.
#
#   check-format.sh [root]
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
format=$(command -v clang-format-14 || command -v clang-format || true)
[[ -n "$format" ]] || { echo "check-format: clang-format is not installed"; exit 1; }
cd "$root"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inl')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print)
fi
bad=0
for file in "${files[@]}"; do
    [[ -f "$file" ]] || continue
    if ! "$format" --style=file "$file" | cmp -s - "$file"; then
        echo "not formatted: $file"
        bad=$((bad + 1))
    fi
done
echo "check-format: ${#files[@]} files, $bad not formatted"
((bad == 0))
