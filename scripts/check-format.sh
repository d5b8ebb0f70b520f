#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the tree is laid out otherwise than .clang-format
# says. clang-format 14 is Debian 12's; another version may lay some lines out otherwise.
# Usage: scripts/check-format.sh [--fix]   (--fix lays the files out instead)
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
# The Unicode tables are generated (scripts/make-width-table.py, make-fold-table.py): their layout
# is the generator's.
generated='^(\./)?src/text/(display_width|name_fold)_table\.cpp$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -Ev "$generated")
else
    mapfile -t sources < <(find src tests fuzz bench -name '*.cpp' -o -name '*.h' | grep -Ev "$generated")
fi
if [ "${1:-}" = --fix ]; then
    "$format" -i "${sources[@]}"
    exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! "$format" --dry-run --Werror "${sources[@]}" 2>"$report"; then
    grep -Eo '^[^:]+\.(cpp|h):' "$report" | sort -u | sed 's/:$//; s/^/not laid out as .clang-format says: /' >&2
    echo "scripts/check-format.sh --fix lays them out" >&2
    exit 1
fi
