// The command line: what each argument list parses to, the exact error messages, and the
// usage and help texts. The expected texts are what Python's argparse gives for the same
// option table at 80 columns.
#include "core/output.h"
#include "run/command_line.h"
#include "run/run.h"

#include "support/zel_test.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using arguments = std::vector<std::string>;

const std::string expected_usage = "usage: zel-select [-h] [--version] [-l] [-g] [-e SHARE [SHARE ...]]\n"
                                   "                  [-d SHARE [SHARE ...]] [-E | -D] [-H SHARE [SHARE ...]]\n"
                                   "                  [-L SHARE [SHARE ...]] [-f APPID|NAME [APPID|NAME ...]] [-Q]\n"
                                   "                  [-S] [-R] [-N]\n";

const std::string expected_help = expected_usage +
                                  "\n"
                                  "options:\n"
                                  "  -h, --help            show this help message and exit\n"
                                  "  --version             show program's version number and exit\n"
                                  "  -l, --list            show a textual list of all shares\n"
                                  "  -g, --gui             show graphical user interface\n"
                                  "\n"
                                  "enable/disable shares:\n"
                                  "  -e SHARE [SHARE ...], --enable SHARE [SHARE ...]\n"
                                  "                        shares to enable\n"
                                  "  -d SHARE [SHARE ...], --disable SHARE [SHARE ...]\n"
                                  "                        shares to disable\n"
                                  "  -E, --enable-others   enable all shares not explicitly disabled\n"
                                  "  -D, --disable-others  disable all shares not explicitly enabled\n"
                                  "\n"
                                  "change share priority:\n"
                                  "  -H SHARE [SHARE ...], --high-priority SHARE [SHARE ...]\n"
                                  "                        shares to put on top of priority list\n"
                                  "  -L SHARE [SHARE ...], --low-priority SHARE [SHARE ...]\n"
                                  "                        shares to put on bottom of priority list\n"
                                  "\n"
                                  "special features:\n"
                                  "  -f APPID|NAME [APPID|NAME ...], --locate-source APPID|NAME [APPID|NAME ...]\n"
                                  "                        show the sources of specific games\n"
                                  "\n"
                                  "experimental features:\n"
                                  "  -Q, --quit-steam      quit Steam before an edit or before the window opens\n"
                                  "  -S, --start-steam     start steam after zel-select is done\n"
                                  "  -R, --restart-steam   as above but only if it was running\n"
                                  "  -N, --no-auto-steam   ignore autostart/quit settings in configfile\n";

std::string joined(const arguments& list)
{
    std::string text;
    for (const std::string& item : list)
        text += (text.empty() ? "[" : " [") + item + "]";
    return text;
}

/// The options that were given, e.g. `list enable=[["a","b"],["c"]]`.
std::string summary(const command_line& options)
{
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    const std::pair<const char*, bool> flags[] = {
        {"list", options.list},
        {"gui", options.gui},
        {"enable_others", options.enable_others},
        {"disable_others", options.disable_others},
        {"quit_steam", options.quit_steam},
        {"start_steam", options.start_steam},
        {"restart_steam", options.restart_steam},
        {"no_auto_steam", options.no_auto_steam},
    };
    for (const auto& [name, given] : flags) {
        if (given)
            add(name);
    }
    const std::pair<const char*, const option_lists*> lists[] = {
        {"enable", &options.enable},
        {"disable", &options.disable},
        {"high_priority", &options.high_priority},
        {"low_priority", &options.low_priority},
        {"locate_source", &options.locate_source},
    };
    for (const auto& [name, occurrences] : lists) {
        if (occurrences->empty())
            continue;
        std::string part = std::string(name) + "=[";
        for (std::size_t index = 0; index < occurrences->size(); ++index) {
            part += index ? ",[" : "[";
            const std::vector<std::string>& values = (*occurrences)[index];
            for (std::size_t value = 0; value < values.size(); ++value)
                part += (value ? ",\"" : "\"") + values[value] + "\"";
            part += "]";
        }
        add(part + "]");
    }
    return text;
}

TEST(CommandLine, parses_flags_values_abbreviations_and_attached_forms)
{
    const std::pair<arguments, std::string> cases[] = {
        {{}, ""},
        {{"-l"}, "list"},
        {{"--li"}, "list"},
        // An exact name wins over the longer option it is a prefix of.
        {{"--enable", "a"}, "enable=[[\"a\"]]"},
        {{"--enable-ot"}, "enable_others"},
        {{"-e", "a", "b", "-e", "c"}, "enable=[[\"a\",\"b\"],[\"c\"]]"},
        {{"-e", "x", "-l", "-e", "y"}, "list enable=[[\"x\"],[\"y\"]]"},
        {{"--enable=a", "--enable", "b"}, "enable=[[\"a\"],[\"b\"]]"},
        {{"-eFOO"}, "enable=[[\"FOO\"]]"},
        {{"-e=FOO"}, "enable=[[\"FOO\"]]"},
        {{"-le=FOO"}, "list enable=[[\"=FOO\"]]"},
        {{"-lS"}, "list start_steam"},
        {{"-lgQ"}, "list gui quit_steam"},
        {{"-le", "FOO"}, "list enable=[[\"FOO\"]]"},
        {{"-leFOO"}, "list enable=[[\"FOO\"]]"},
        {{"-f", "-5"}, "locate_source=[[\"-5\"]]"},
        {{"-f", "-5", "-7", "-.5"}, "locate_source=[[\"-5\",\"-7\",\"-.5\"]]"},
        // Python's "$" allows a final line feed and its "\d" takes any decimal digit.
        {{"-f", "-5\n", "-\xd9\xa3"}, "locate_source=[[\"-5\n\",\"-\xd9\xa3\"]]"},
        {{"-e", "-"}, "enable=[[\"-\"]]"},
        {{"-e", ""}, "enable=[[\"\"]]"},
        {{"-e", "a b"}, "enable=[[\"a b\"]]"},
        {{"-e", "-x y"}, "enable=[[\"-x y\"]]"},
        {{"--enable="}, "enable=[[\"\"]]"},
        {{"-e--"}, "enable=[[]]"},
        {{"-E", "-E"}, "enable_others"},
        {{"-d", "x", "-D"}, "disable_others disable=[[\"x\"]]"},
        {{"-H", "a", "-L", "b", "c", "-f", "10"},
         "high_priority=[[\"a\"]] low_priority=[[\"b\",\"c\"]] locate_source=[[\"10\"]]"},
        {{"--quit", "--s", "--r", "--no", "--gui"}, "gui quit_steam start_steam restart_steam no_auto_steam"},
    };
    for (const auto& [list, expected] : cases) {
        SCOPED_TRACE(joined(list));
        const command_line options = parse_command_line(list);
        EXPECT_FALSE(options.help);
        EXPECT_EQ(summary(options), expected);
    }
}

TEST(CommandLine, help_and_the_version_are_acted_on_where_they_stand)
{
    const arguments cases[] = {
        {"-h"},   {"--help"}, {"--he"},           {"foo", "-h"}, {"-h", "foo"}, {"--bogus", "-h"}, {"-h", "-E", "-D"},
        {"-EhD"}, {"-lh"},    {"-l", "-h", "-e"},
    };
    for (const arguments& list : cases) {
        SCOPED_TRACE(joined(list));
        EXPECT_TRUE(parse_command_line(list).help);
    }
    const command_line options = parse_command_line({"-l", "-h", "-g"});
    EXPECT_TRUE(options.list);
    EXPECT_FALSE(options.gui);

    const arguments version_cases[] = {
        {"--version"}, {"--v"}, {"foo", "--version"}, {"--version", "--bogus"}, {"-l", "--vers", "-E", "-D"},
    };
    for (const arguments& list : version_cases) {
        SCOPED_TRACE(joined(list));
        const command_line parsed = parse_command_line(list);
        EXPECT_TRUE(parsed.version);
        EXPECT_FALSE(parsed.help);
    }
    EXPECT_TRUE(parse_command_line({"--version", "-h"}).version);
    EXPECT_FALSE(parse_command_line({"--version", "-h"}).help);
}

TEST(CommandLine, errors_give_the_message_of_the_first_fault)
{
    const std::pair<arguments, std::string> cases[] = {
        {{"-x"}, "unrecognized arguments: -x"},
        {{"foo"}, "unrecognized arguments: foo"},
        {{"-l", "foo"}, "unrecognized arguments: foo"},
        {{"-x", "-e", "a", "b", "-y", "c"}, "unrecognized arguments: -x -y c"},
        {{"-5"}, "unrecognized arguments: -5"},
        {{"-5\n"}, "unrecognized arguments: -5\n"},
        {{"-f", "-.5", "-1."}, "unrecognized arguments: -1."},
        {{"-x y"}, "unrecognized arguments: -x y"},
        {{"", "-l"}, "unrecognized arguments: "},
        {{"-l", "--"}, "unrecognized arguments: --"},
        {{"-e", "a", "--", "b"}, "unrecognized arguments: -- b"},
        {{"--", "-l"}, "unrecognized arguments: -- -l"},
        {{"\xff"}, "unrecognized arguments: \\udcff"},

        {{"-e"}, "argument -e/--enable: expected at least one argument"},
        {{"-e", "-l"}, "argument -e/--enable: expected at least one argument"},
        {{"-f", "-1e5"}, "argument -f/--locate-source: expected at least one argument"},
        {{"--loc"}, "argument -f/--locate-source: expected at least one argument"},
        {{"-he"}, "argument -e/--enable: expected at least one argument"},

        {{"--list=x"}, "argument -l/--list: ignored explicit argument 'x'"},
        {{"-l=x"}, "argument -l/--list: ignored explicit argument 'x'"},
        {{"-lx"}, "argument -l/--list: ignored explicit argument 'x'"},
        {{"--li=x"}, "argument -l/--list: ignored explicit argument 'x'"},
        {{"-l="}, "argument -l/--list: ignored explicit argument ''"},
        {{"-lS=x"}, "argument -S/--start-steam: ignored explicit argument '=x'"},
        {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
        {{"--version=1"}, "argument --version: ignored explicit argument '1'"},
        {{"-V"}, "unrecognized arguments: -V"},
        {{"--list=it's"}, "argument -l/--list: ignored explicit argument \"it's\""},
        {{"--list=a\"b'c"}, "argument -l/--list: ignored explicit argument 'a\"b\\'c'"},
        {{"--gui=\t\x01\xc3\xa9\xc2\xa0\xff"},
         "argument -g/--gui: ignored explicit argument '\\t\\x01\xc3\xa9\\xa0\\udcff'"},
        {{"--gui=\xe2\x80\xa8\xf3\xa0\x80\x81\xed\xa0\x80"},
         "argument -g/--gui: ignored explicit argument '\\u2028\\U000e0001\\udced\\udca0\\udc80'"},

        {{"-E", "-D"}, "argument -D/--disable-others: not allowed with argument -E/--enable-others"},
        {{"-D", "-E"}, "argument -E/--enable-others: not allowed with argument -D/--disable-others"},
        {{"-ED"}, "argument -D/--disable-others: not allowed with argument -E/--enable-others"},
        {{"-DE"}, "argument -E/--enable-others: not allowed with argument -D/--disable-others"},
        {{"-E", "-D", "-h"}, "argument -D/--disable-others: not allowed with argument -E/--enable-others"},
        {{"-x", "-E", "-D"}, "argument -D/--disable-others: not allowed with argument -E/--enable-others"},

        {{"--en"}, "ambiguous option: --en could match --enable, --enable-others"},
        {{"--dis"}, "ambiguous option: --dis could match --disable, --disable-others"},
        {{"--en=a"}, "ambiguous option: --en=a could match --enable, --enable-others"},
        {{"--en=\xff"}, "ambiguous option: --en=\\udcff could match --enable, --enable-others"},
        {{"--l"}, "ambiguous option: --l could match --list, --low-priority, --locate-source"},
        {{"--h"}, "ambiguous option: --h could match --help, --high-priority"},
        {{"-h", "--en"}, "ambiguous option: --en could match --enable, --enable-others"},
        {{"-e", "--d"}, "ambiguous option: --d could match --disable, --disable-others"},
        {{"--=x"},
         "ambiguous option: --=x could match --help, --version, --list, --gui, --enable, --disable, --enable-others, "
         "--disable-others, --high-priority, --low-priority, --locate-source, --quit-steam, --start-steam, "
         "--restart-steam, --no-auto-steam"},
    };
    for (const auto& [list, expected] : cases) {
        SCOPED_TRACE(joined(list));
        try {
            parse_command_line(list);
            ADD_FAILURE() << "no usage_error";
        } catch (const usage_error& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }
}

TEST(CommandLine, usage_and_help_texts)
{
    EXPECT_EQ(usage_text(), expected_usage);
    EXPECT_EQ(help_text(), expected_help);
}

TEST(CommandLine, the_program_prints_errors_on_standard_error_and_help_on_standard_output)
{
    const zel_test::temp_dir work;

    const zel_test::run_result error = zel_test::run_zel(work.path(), {"-E", "-D"});
    EXPECT_EQ(error.status, 2);
    EXPECT_EQ(error.out, "");
    EXPECT_EQ(error.err, expected_usage + "zel-select: error: argument -D/--disable-others: not allowed with argument "
                                          "-E/--enable-others\n");

    const zel_test::run_result help = zel_test::run_zel(work.path(), {"-l", "--he"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, expected_help);
    EXPECT_EQ(help.err, "");

    const zel_test::run_result version = zel_test::run_zel(work.path(), {"-l", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zel-select " ZEL_TEST_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Neither run got as far as the settings file.
    EXPECT_TRUE(zel_test::fs::is_empty(work.path()));
}

TEST(CommandLine, a_usage_error_goes_through_the_warning_output)
{
    std::ostringstream out;
    std::ostringstream warnings;
    set_zel_output(&out);
    set_zel_warning_output(&warnings);
    std::vector<std::string> texts{"zel-select", "--enable-others", "--disable-others"};
    std::vector<char*> argv = zel_test::argument_array(texts);
    const int status = run(static_cast<int>(texts.size()), argv.data());
    set_zel_output(nullptr);
    set_zel_warning_output(nullptr);

    EXPECT_EQ(status, 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(warnings.str(), expected_usage +
                                  "zel-select: error: argument -D/--disable-others: not allowed with argument "
                                  "-E/--enable-others\n");
}

}  // namespace
