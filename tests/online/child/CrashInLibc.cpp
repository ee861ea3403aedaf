// Installs the crash reporter with its reports in argv[1], then faults inside the C library
// (strlen of a null pointer, called through a pointer the compiler cannot see through). Each
// run is a new address-space layout, so two runs place the C library at two addresses.
#include <cstring>

#include "online/CrashReporter.h"

namespace {
using Strlen = size_t (*)(const char*);
volatile Strlen g_Strlen = &std::strlen;
const char* volatile g_Null = nullptr;
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    nyra::core::CrashReporter::SetDumpDirectory(argv[1]);
    nyra::core::CrashReporter::Install();
    return static_cast<int>(g_Strlen(g_Null));
}
