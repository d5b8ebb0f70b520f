// Fuzzes the command-line parser with argument lists made by splitting the input at NUL
// bytes: it either gives a result that keeps its own rules or fails with a usage_error.
#include "fuzz_support.h"
#include "run/command_line.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0)
        arguments.push_back(current);

    command_line options;
    try {
        options = parse_command_line(arguments);
    } catch (const usage_error& error) {
        const std::string message = error.what();
        ZEL_FUZZ_CHECK(!message.empty(), "an empty message");
        return 0;
    } catch (const std::exception& error) {
        ZEL_FUZZ_CHECK(false, std::string("not a usage_error: ") + error.what());
    }
    if (options.help)
        return 0;
    ZEL_FUZZ_CHECK(!(options.enable_others && options.disable_others), "-E and -D were both accepted");
    // Every value comes from the arguments: whole, or the end of one (-eX, --enable=X).
    // No check that each occurrence holds values: "-e--" gives one without, as argparse has it.
    for (const auto* lists :
         {&options.enable, &options.disable, &options.high_priority, &options.low_priority, &options.locate_source})
        for (const auto& values : *lists)
            for (const auto& value : values) {
                bool found = false;
                for (const auto& argument : arguments)
                    found = found || (argument.size() >= value.size() &&
                                      argument.compare(argument.size() - value.size(), value.size(), value) == 0);
                ZEL_FUZZ_CHECK(found, "a value that no argument ends with: " + value);
            }
    return 0;
}
