// What the tests of the text VDF document share: a fixture with a directory of its own, the
// test data, and a share file to edit and write.
#pragma once

#include "vdf/vdf_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vdf_test {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline fs::path data_file(const std::string& name)
{
    const char* data = std::getenv("ZEL_TEST_DATA");
    const fs::path dir = data ? fs::path(data) : fs::path(__FILE__).parent_path() / "data";
    return dir / "vdf" / name;
}

class VdfDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        // A directory no other run has: the same test may run at the same time in another build.
        std::random_device random;
        for (;;) {
            dir_ = fs::temp_directory_path() / ("vdf-test-" + name + "-" + std::to_string(random()));
            if (fs::create_directory(dir_))
                break;
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string written(const VdfFile& doc) const
    {
        doc.compilenewfile(path("out.vdf"));
        return read_bytes(path("out.vdf"));
    }

    fs::path dir_;
};

/// A test parameter's name for its test's name.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

/// A config.vdf with two shares, one lender named.
inline const std::string config_text = "\"InstallConfigStore\"\n"
                                       "{\n"
                                       "\t\"AuthorizedDevice\"\n"
                                       "\t{\n"
                                       "\t\t\"111\"\n"
                                       "\t\t{\n"
                                       "\t\t\t\"timeused\"\t\t\"100\"\n"
                                       "\t\t}\n"
                                       "\t\t\"222\"\n"
                                       "\t\t{\n"
                                       "\t\t\t\"timeused\"\t\t\"200\"\n"
                                       "\t\t}\n"
                                       "\t}\n"
                                       "\t\"AuthorizedLender\"\n"
                                       "\t{\n"
                                       "\t\t\"111\"\t\t\"Alice\"\n"
                                       "\t}\n"
                                       "}\n";

}  // namespace vdf_test
