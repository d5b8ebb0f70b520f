# fish completion for zel-select: its options, and after -e, -d, -H and -L (and their long
# forms) the names and lender IDs of the current shares, from the program's own listing.

# Each share of `zel-select -l`, read from the end of its row as the bash completion does:
# the lender ID is the last word before three spaces and the last use, which may be empty.
# -N keeps a listing from starting Steam when the settings say autostart.
function __zel_select_shares
    command zel-select -N -l 2>/dev/null | env LC_ALL=C sed -n -E \
        's/^  (on|off) +[0-9]+ +((.*[^ ]) +)?([^ ]+)   ([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} -?[0-9]+)?$/\4\t\3/p' |
    while read -l -d \t id name
        if test -n "$name"
            printf '%s\tID %s\n' $name $id
            printf '%s\t%s\n' $id $name
        else
            printf '%s\tunnamed lender\n' $id
        end
    end
end

# Whether the values of the nearest option before the cursor are of kind $argv[1] (share or
# appid). An option takes its values up to the next option; long options may be shortened to an
# unambiguous prefix, and short ones bundled (-Qd), where letters after one that takes values
# are its first value (-dAda).
function __zel_select_values_are
    set -l tokens (commandline -opc)
    for index in (seq (count $tokens) -1 2)
        set -l word $tokens[$index]
        switch $word
            case '--*=*'
                return 1
            case '--*'
                set -l matches
                for name in help version list gui enable disable enable-others disable-others high-priority \
                        low-priority locate-source quit-steam start-steam restart-steam no-auto-steam
                    if test "--$name" = "$word"
                        set matches $name
                        break
                    end
                    string match -q -- "$word*" "--$name"; and set -a matches $name
                end
                test (count $matches) -eq 1; or return 1
                switch $matches
                    case enable disable high-priority low-priority
                        test "$argv[1]" = share
                    case locate-source
                        test "$argv[1]" = appid
                    case '*'
                        return 1
                end
                return
            case '-?*'
                set -l letters (string split '' -- (string sub -s 2 -- $word))
                for index in (seq (count $letters))
                    switch $letters[$index]
                        case e d H L f
                            test $index -eq (count $letters); or return 1
                            if test $letters[$index] = f
                                test "$argv[1]" = appid
                            else
                                test "$argv[1]" = share
                            end
                            return
                        case h l g E D Q S R N
                        case '*'
                            return 1
                    end
                end
                return 1
        end
    end
    return 1
end

complete -c zel-select -f
# Right after an option its own completions count; further values come from the nearest option.
complete -c zel-select -n '__zel_select_values_are share' -a '(__zel_select_shares)'
complete -c zel-select -s h -l help -d 'show the help and exit'
complete -c zel-select -l version -d 'show the version and exit'
complete -c zel-select -s l -l list -d 'show a textual list of all shares'
complete -c zel-select -s g -l gui -d 'show the window'
complete -c zel-select -s e -l enable -x -a '(__zel_select_shares)' -d 'enable these shares'
complete -c zel-select -s d -l disable -x -a '(__zel_select_shares)' -d 'disable these shares'
complete -c zel-select -s E -l enable-others -d 'enable all shares not explicitly disabled'
complete -c zel-select -s D -l disable-others -d 'disable all shares not explicitly enabled'
complete -c zel-select -s H -l high-priority -x -a '(__zel_select_shares)' -d 'put these shares on top of the priority list'
complete -c zel-select -s L -l low-priority -x -a '(__zel_select_shares)' -d 'put these shares at the bottom of the priority list'
complete -c zel-select -s f -l locate-source -x -d 'show which lenders could lend these games, by app ID or name'
complete -c zel-select -s Q -l quit-steam -d 'quit Steam before an edit or before the window opens'
complete -c zel-select -s S -l start-steam -d 'start Steam when done'
complete -c zel-select -s R -l restart-steam -d 'start Steam when done, if -Q found it running'
complete -c zel-select -s N -l no-auto-steam -d 'ignore autoquit, autostart and autorestart in the settings'
