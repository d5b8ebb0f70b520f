#include "zel-virura/output.h"

#include <iostream>

namespace {
std::ostream* current_output = nullptr;
}

std::ostream& zel_output()
{
    return current_output ? *current_output : std::cout;
}

void set_zel_output(std::ostream* stream)
{
    current_output = stream;
}
