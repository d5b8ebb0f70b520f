#include "core/output.h"

#include <iostream>

namespace {
std::ostream* current_output = nullptr;
std::ostream* current_warning_output = nullptr;
}  // namespace

std::ostream& zel_output()
{
    return current_output ? *current_output : std::cout;
}

void set_zel_output(std::ostream* stream)
{
    current_output = stream;
}

std::ostream& zel_warning_output()
{
    return current_warning_output ? *current_warning_output : std::cerr;
}

void set_zel_warning_output(std::ostream* stream)
{
    current_warning_output = stream;
}
