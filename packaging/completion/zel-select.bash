# bash completion for zel-select: its options, and after -e, -d, -H and -L (and their long
# forms) the names and lender IDs of the current shares, from the program's own listing.

# Prints each share of `zel-select -l` as "lender ID<TAB>name" (the name may be empty). Names are padded to a column
# that a long name overflows, so a row is read from its end: the lender ID is the last word
# before three spaces and the last use, which may be empty. -N keeps a listing from starting
# Steam when the settings say autostart.
_zel_select_shares()
{
    command zel-select -N -l 2>/dev/null | LC_ALL=C sed -n -E \
        's/^  (on|off) +[0-9]+ +((.*[^ ]) +)?([^ ]+)   ([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} -?[0-9]+)?$/\4\t\3/p'
}

# What the values after option word $1 are: "share", "appid", or nothing for an option without
# values. Long options may be shortened to an unambiguous prefix; short ones may be bundled
# (-Qd), and letters after one that takes values are its first value (-dAda).
_zel_select_values_of()
{
    local word=$1 name match= count=0 letter
    if [[ $word == --* ]]; then
        [[ $word == *=* ]] && return
        for name in help version list gui enable disable enable-others disable-others high-priority \
                    low-priority locate-source quit-steam start-steam restart-steam no-auto-steam; do
            if [[ --$name == "$word" ]]; then
                match=$name count=1
                break
            fi
            [[ --$name == "$word"* ]] && match=$name count=$((count + 1))
        done
        [[ $count -eq 1 ]] || return
        case $match in
            enable | disable | high-priority | low-priority) echo share ;;
            locate-source) echo appid ;;
        esac
        return
    fi
    word=${word#-}
    while [[ -n $word ]]; do
        letter=${word:0:1} word=${word:1}
        case $letter in
            [edHL]) [[ -z $word ]] && echo share; return ;;
            f) [[ -z $word ]] && echo appid; return ;;
            [hlgEDQSRN]) ;;
            *) return ;;
        esac
    done
}

_zel_select()
{
    local cur=${COMP_WORDS[COMP_CWORD]} index=$((COMP_CWORD - 1)) values= quote= line name id
    local -a candidates=()
    COMPREPLY=()
    # "=" is among COMP_WORDBREAKS, so "--enable=Ad" comes as the words "--enable" "=" "Ad".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $index -gt 0 && ${COMP_WORDS[index]} == = ]]; then
        index=$((index - 1))
    fi
    if [[ $cur != -* ]]; then
        # An option takes its values up to the next option, so the nearest option word before
        # the cursor decides what this word is.
        for ((; index > 0; index--)); do
            if [[ ${COMP_WORDS[index]} == -?* ]]; then
                values=$(_zel_select_values_of "${COMP_WORDS[index]}")
                break
            fi
        done
    fi
    case $values in
        appid) return ;;
        share) ;;
        *)
            COMPREPLY=($(compgen -W "-h --help --version -l --list -g --gui -e --enable -d --disable
                -E --enable-others -D --disable-others -H --high-priority -L --low-priority
                -f --locate-source -Q --quit-steam -S --start-steam -R --restart-steam
                -N --no-auto-steam" -- "$cur"))
            return ;;
    esac

    # Names may hold spaces. After an opening quote readline completes inside the quotes and
    # the names go in as they are; otherwise they go in escaped for the shell.
    if [[ $cur == [\"\']* ]]; then
        quote=${cur:0:1} cur=${cur:1}
    else
        cur=${cur//\\/}
    fi
    while IFS=$'\t' read -r id name; do
        [[ -n $name ]] && candidates+=("$name")
        candidates+=("$id")
    done < <(_zel_select_shares)
    for line in "${candidates[@]}"; do
        [[ $line == "$cur"* ]] || continue
        if [[ -n $quote ]]; then
            COMPREPLY+=("$line")
        else
            COMPREPLY+=("$(printf '%q' "$line")")
        fi
    done
}

complete -F _zel_select zel-select
