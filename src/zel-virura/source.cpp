#include "zel-virura.h"

void zel_virura::gather_source() {}
void zel_virura::locate_source(const option_lists&) {}
