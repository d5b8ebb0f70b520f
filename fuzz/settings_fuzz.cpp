// Fuzzes the settings reader: zel_virura reads zel-settings.json from the working directory
// when it is made. Any bytes either give a usable record or a data_error that names the file;
// a record that was read saves and reads back to the same record.
#include "core/controller.h"
#include "fuzz_support.h"

namespace {

void check_settings(const std::uint8_t* data, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel_fuzz::in_scratch_directory scratch;
    check_settings(data, size);
    return 0;
}

namespace {

/// A settings failure is one line that names the file.
void check_message(const std::string& message)
{
    ZEL_FUZZ_CHECK(message.rfind(std::string(zel_virura::settings_file) + ": ", 0) == 0,
                   "the message does not name the file: " + message);
    ZEL_FUZZ_CHECK(message.find('\n') == std::string::npos, "the message is not one line: " + message);
}

void check_settings(const std::uint8_t* data, std::size_t size)
{
    zel_fuzz::write_bytes(zel_virura::settings_file, data, size);
    nlohmann::json record;
    try {
        zel_virura zel;
        record = zel.settings;
        // Whatever was read can be used: the paths are texts and the priority order a list.
        (void)zel.priority_order();
        zel.write_settings();
    } catch (const format_error& error) {
        ZEL_FUZZ_CHECK(error.path == zel_virura::settings_file,
                       std::string("the error names another file: ") + error.path);
        check_message(error.what());
        return;
    } catch (const data_error& error) {
        check_message(error.what());
        return;
    } catch (const std::exception& error) {
        ZEL_FUZZ_CHECK(false, std::string("neither a format_error nor a data_error: ") + error.what());
    }
    zel_virura again;
    ZEL_FUZZ_CHECK(again.settings == record, "the saved record reads back differently: " + record.dump());
}

}  // namespace
