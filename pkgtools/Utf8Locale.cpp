#include "Utf8Locale.h"

#include <clocale>
#include <cstring>

#include <langinfo.h>

namespace pkgtools
{

bool Utf8Locale::use (std::string& error)
{
    // C.UTF-8 is part of the C library on current systems; the others are common fall-backs.
    for (const char* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8", "en_GB.UTF-8" })
    {
        if (std::setlocale (LC_CTYPE, name) != nullptr && std::strcmp (::nl_langinfo (CODESET), "UTF-8") == 0)
            return true;
    }

    (void) std::setlocale (LC_CTYPE, "C");
    error = "no UTF-8 locale is available on this system (C.UTF-8 is missing)";
    return false;
}

} // namespace pkgtools
