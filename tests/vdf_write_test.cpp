// Writing the text VDF document: an unedited document writes back its bytes exactly, and a
// write that fails is a file error naming the path given, with the system's code.
#include "vdf/vdf_file.h"
#include "vdf_document_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

using namespace vdf_test;

namespace {

// ---------------------------------------------------------------- round trip

struct round_trip_case {
    const char* name;
    std::string text;
};

class VdfRoundTrip : public VdfDocument, public ::testing::WithParamInterface<round_trip_case> {};

TEST_P(VdfRoundTrip, unedited_document_writes_back_identical_bytes)
{
    const std::string source = write("in.vdf", GetParam().text);
    const VdfFile doc(source);
    EXPECT_EQ(doc.text(), GetParam().text);
    EXPECT_EQ(written(doc), GetParam().text);
    EXPECT_EQ(read_bytes(source), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VdfRoundTrip,
    ::testing::Values(round_trip_case{"lf", "\"a\"\n{\n\t\"b\"\t\t\"1\"\n}\n"},
                      round_trip_case{"crlf", "\"a\"\r\n{\r\n\t\"b\"\t\t\"1\"\r\n}\r\n"},
                      round_trip_case{"mixed_line_ends", "\"a\"\r\n{\n\t\"b\"\t\t\"1\"\r\n}\n"},
                      round_trip_case{"byte_order_mark", "\xEF\xBB\xBF\"a\"\n{\n\t\"b\"\t\"\xC3\xA9t\xC3\xA9\"\n}\n"},
                      round_trip_case{"comments_and_conditions",
                                      "// head comment\n\"a\" // after key\n{\n  \"b\" \"1\" [$WIN32] // trailing\n"
                                      "  \"c\" [!$OSX]\n  {\n  }\n}\n"},
                      round_trip_case{"unquoted_and_brace_on_key_line", "root {\n    key value\n    sub {\n    }\n}\n"},
                      round_trip_case{"multi_line_value", "\"a\"\n{\n\t\"b\"\t\"one\ntwo\"\n}\n"},
                      round_trip_case{"no_final_line_end", "\"a\"\n{\n}"},
                      round_trip_case{"trailing_blanks_and_empty_lines", "\n\n\"a\"   \n{ \t \n\n}\t\n\n"},
                      round_trip_case{"empty", ""}),
    case_name<round_trip_case>);

TEST_F(VdfDocument, real_localconfig_writes_back_identical_bytes_and_reads_its_friends)
{
    const fs::path real = data_file("localconfig.vdf");
    const VdfFile doc(real.string());
    EXPECT_EQ(written(doc), read_bytes(real));

    const VdfEntry friends = doc.data()["UserLocalConfigStore"]["Friends"];
    EXPECT_EQ(friends["10000001"]["name"].value(), "TestUser01");
    EXPECT_EQ(friends["10000003"].get("name", "?"), "TestUser03");
    EXPECT_EQ(friends["PersonaName"].value(), "TestPersona");
    EXPECT_FALSE(friends["PersonaName"].is_section());
}

TEST_F(VdfDocument, compilenewfile_failures_are_file_errors_naming_the_path_with_the_systems_code)
{
    const std::string source = write("in.vdf", config_text);
    const VdfFile doc(source);
    struct failure_case {
        std::string target;
        std::errc code;  // std::errc{} where the system reported nothing
    };
    for (const auto& test :
         {failure_case{path("no/such/dir/out.vdf"), std::errc::no_such_file_or_directory},
          failure_case{dir_.string(), std::errc::is_a_directory}, failure_case{source, std::errc{}}}) {
        try {
            doc.compilenewfile(test.target);
            ADD_FAILURE() << "no file_error for " << test.target;
        } catch (const file_error& error) {
            EXPECT_EQ(error.path, test.target) << error.what();
            EXPECT_EQ(error.code() == std::errc{}, test.code == std::errc{}) << error.what();
#ifndef _WIN32
            EXPECT_EQ(error.code().value(), static_cast<int>(test.code)) << error.what();
#endif
        }
    }
    EXPECT_EQ(read_bytes(source), config_text);
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(doc.compilenewfile("/dev/full"), file_error);
    }
}

}  // namespace
