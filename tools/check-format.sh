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
# Many files per clang-format process (its start-up costs more than most files) and one process
# per processor: the check runs in every test run. --dry-run names each file that differs.
existing=()
for file in "${files[@]}"; do
    [[ -f "$file" ]] && existing+=("$file")
done
report=$(printf '%s\0' "${existing[@]}" |
    xargs -0 -n 32 -P "$(nproc)" "$format" --style=file --dry-run -Werror 2>&1 || true)
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*$/\1/p' <<< "$report" | sort -u)
# Any other complaint (an unreadable file, a broken .clang-format) fails the check too.
others=$(grep -E '(: error: |^Error |^error: )' <<< "$report" | grep -v 'error: code should be clang-formatted' || true)
if [[ -n "$others" ]]; then
    echo "$others"
    echo "check-format: clang-format failed"
    exit 1
fi
bad=0
if [[ -n "$unformatted" ]]; then
    sed 's/^/not formatted: /' <<< "$unformatted"
    bad=$(wc -l <<< "$unformatted")
fi
echo "check-format: ${#existing[@]} files, $bad not formatted"
((bad == 0))
