#!/usr/bin/env bash
# Shell completion for zel-select: options, and lender names and IDs after the share options.
# The shares come from a fake zel-select whose listing holds the awkward rows (names with spaces
# and non-ASCII letters, a name that overflows its column and ends in a digit, a share without
# a name, shares without a last use), and for bash also from the real program on the demo tree,
# so that a change of the listing's layout shows here.
# Usage: completion_test.sh bash|zsh|fish SOURCE_DIR ZEL_SELECT
set -euo pipefail
shell=$1
source_dir=$(realpath "$2")
zel_select=$(realpath "$3")
completion=$source_dir/packaging/completion
if ! command -v "$shell" >/dev/null; then
    echo "skipped: $shell is not installed (scripts/install-deps.sh test installs it)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8

mkdir "$scratch/fake"
{
    printf '%s\n' 'Shares:' '  stat pri   lender name      lender ID   last use'
    printf '%s\n' '  on     1   Ada               48151623   Wed Dec 10 20:53:20 2025'
    printf '%s\n' '  on     2   Grace Hopper      11235813   Fri Dec  5 02:00:00 2025'
    printf '%s\n' '  off    3   Zoë Ångström      31415926   '
    printf '%s\n' '  on     4   A lender whose name is long 7  27182818   Tue Sep 16 05:20:00 2025'
    printf '%s\n' '  off    5                     90000001   '
} >"$scratch/fake/listing"
# What a real run may say on standard error, which is no share.
cat >"$scratch/fake/zel-select" <<'EOF'
#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/calls"
echo "zel-select: found Steam in /home/x/.steam/steam; saved in /home/x/zel-settings.json" >&2
echo "  on     9   Stray             99999999   " >&2
cat "$here/listing"
EOF
chmod +x "$scratch/fake/zel-select"

failed=0
# expect NAME EXPECTED ACTUAL: the two lists of replies, one a line, compared in sorted order.
expect() {
    local wanted got
    wanted=$(printf '%s' "$2" | LC_ALL=C sort)
    got=$(printf '%s' "$3" | LC_ALL=C sort)
    if [ "$wanted" != "$got" ]; then
        echo "FAIL: $1"
        diff <(echo "$wanted") <(echo "$got") | sed 's/^/    /' || true
        failed=1
    fi
}

all_shares_fake_escaped='48151623
Ada
11235813
Grace\ Hopper
31415926
Zoë\ Ångström
27182818
A\ lender\ whose\ name\ is\ long\ 7
90000001'
all_options='-h
--help
--version
-l
--list
-g
--gui
-e
--enable
-d
--disable
-E
--enable-others
-D
--disable-others
-H
--high-priority
-L
--low-priority
-f
--locate-source
-Q
--quit-steam
-S
--start-steam
-R
--restart-steam
-N
--no-auto-steam'

case $shell in
bash)
    # shellcheck source=../packaging/completion/zel-select.bash
    source "$completion/zel-select.bash"
    # replies WORD...: what completing the last word gives, as bash would insert it.
    replies() {
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMPREPLY=()
        _zel_select zel-select "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
    }
    [ "$(complete -p zel-select)" = "complete -F _zel_select zel-select" ] ||
        { echo "FAIL: no completion registered for zel-select"; failed=1; }
    PATH=$scratch/fake:$PATH
    expect "every option" "$all_options" "$(replies zel-select -)"
    expect "nothing but options where no option takes values" "$all_options" "$(replies zel-select -l '')"
    expect "long options by prefix" $'--list\n--locate-source\n--low-priority' "$(replies zel-select --l)"
    expect "all shares after -d" "$all_shares_fake_escaped" "$(replies zel-select -d '')"
    expect "a name with a space is escaped" 'Grace\ Hopper' "$(replies zel-select --disable Gr)"
    expect "values go on up to the next option" 'Grace\ Hopper' "$(replies zel-select -d Ada 48151623 G)"
    expect "the next option ends them" '' "$(replies zel-select -d Ada -l G)"
    expect "non-ASCII names" 'Zoë\ Ångström' "$(replies zel-select -H Z)"
    expect "a long name that ends in a digit" $'Ada\nA\\ lender\\ whose\\ name\\ is\\ long\\ 7' \
        "$(replies zel-select -L A)"
    expect "an unnamed share by its ID" '90000001' "$(replies zel-select -e 9)"
    expect "an escaped space typed" 'Grace\ Hopper' "$(replies zel-select -e 'Grace\ H')"
    expect "inside an opening double quote, as it is" 'Grace Hopper' "$(replies zel-select -e '"Grace H')"
    expect "inside an opening single quote, as it is" 'Zoë Ångström' "$(replies zel-select -e "'Zo")"
    expect "a bundle ending in a share option" '48151623' "$(replies zel-select -QH 4)"
    expect "a value attached to -d ends its values" '' "$(replies zel-select -dAda G)"
    expect "long option prefix" 'Grace\ Hopper' "$(replies zel-select --hi Ada G)"
    expect "an ambiguous prefix takes no shares" '' "$(replies zel-select --dis G)"
    expect "after --enable=" "$all_shares_fake_escaped" "$(replies zel-select --enable =)"
    expect "after --enable=G" 'Grace\ Hopper' "$(replies zel-select --enable = G)"
    expect "app IDs and names are not completed" '' "$(replies zel-select -f 70 '')"
    # A listing must not start Steam because the settings say autostart.
    grep -qvx -- '-N -l' "$scratch/fake/calls" && { echo "FAIL: zel-select was run other than as -N -l"; failed=1; }

    # The real program's listing, on a copy of the demo tree.
    cp -a "$source_dir/examples/demo" "$scratch/demo"
    mkdir "$scratch/real"
    printf '#!/bin/sh\ncd "%s" && exec "%s" "$@"\n' "$scratch/demo/Steam/tools/zel-select" "$zel_select" \
        >"$scratch/real/zel-select"
    chmod +x "$scratch/real/zel-select"
    PATH=$scratch/real:$PATH
    expect "the demo tree's shares" $'48151623\nAda\n11235813\nGrace\n31415926\nAlan\n27182818\nEdsger' \
        "$(replies zel-select -d '')"
    ;;
zsh)
    # compinit finds the function by its #compdef line; the shell's completion widgets cannot run
    # without a terminal, so the helpers are called with _alternative and _message standing in.
    expect "compinit picks the file up" '_zel-select' "$(zsh -f -c '
        fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- ${_comps[zel-select]}' \
        zsh "$completion")"
    # shares WORD...: the names and IDs offered for the last word (or the message given).
    shares() {
        PATH=$scratch/fake:$PATH zsh -f -c '
            _arguments() { :; }
            _alternative() { print -rl -- $names $ids; }
            _message() { print -r -- "message: $*"; }
            source "$1"; shift
            words=("$@"); CURRENT=$#
            _zel_select_more_values' zsh "$completion/_zel-select" "$@"
    }
    expect "all shares after a share option's first value" \
        "$(printf '%s\n' "$all_shares_fake_escaped" | sed 's/\\//g')" "$(shares zel-select -d Ada '')"
    expect "a long option prefix" "$(printf '%s\n' "$all_shares_fake_escaped" | sed 's/\\//g')" \
        "$(shares zel-select --low Ada '')"
    expect "app IDs and names" 'message: Steam app ID or game name' "$(shares zel-select -f 70 '')"
    expect "after an option without values" 'message: no more arguments' "$(shares zel-select -d Ada -Q '')"
    expect "a value attached to -d ends its values" 'message: no more arguments' "$(shares zel-select -dAda '')"
    ;;
fish)
    # complete -C: what fish offers for a command line, without its descriptions.
    offers() {
        PATH=$scratch/fake:$PATH fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
            "$completion/zel-select.fish" "$1" | cut -f1
    }
    all_shares=$(printf '%s\n' "$all_shares_fake_escaped" | sed 's/\\//g')
    expect "long options by prefix" $'--list\n--locate-source\n--low-priority' "$(offers 'zel-select --l')"
    expect "all shares after -d" "$all_shares" "$(offers 'zel-select -d ')"
    expect "values go on up to the next option" 'Grace Hopper' "$(offers 'zel-select -e Ada G')"
    expect "the next option ends them" '' "$(offers 'zel-select -d Ada -l G')"
    expect "a bundle ending in a share option" '48151623' "$(offers 'zel-select -QH 4')"
    expect "a value attached to -d ends its values" '' "$(offers 'zel-select -dAda G')"
    expect "an escaped space typed" 'Grace Hopper' "$(offers 'zel-select --high-priority Grace\ H')"
    expect "after --enable=" '--enable=Zoë Ångström' "$(offers 'zel-select --enable=Z')"
    expect "app IDs and names are not completed" '' "$(offers 'zel-select -f 70 ')"
    ;;
*)
    echo "usage: $0 bash|zsh|fish SOURCE_DIR ZEL_SELECT" >&2
    exit 2
    ;;
esac
[ $failed -eq 0 ] && echo "$shell completion: all cases passed"
exit $failed
