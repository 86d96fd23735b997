// The package utility's signature report, as the helper reads it to decide on a package.
#include <cstdint>
#include <string>

#include "PkgValidator.h"

using namespace tarvexhelper;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const PkgValidator validator ("/nonexistent/tarvex-pkgutil", [] (const std::string&) {});
    (void) validator.evaluateReport (std::string (reinterpret_cast<const char*> (data), size));
    return 0;
}
