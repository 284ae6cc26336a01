#include "platform/dshow/dshow_install.h"

#include <cstdlib>
#include <cstring>

bool DirectShowGraphCanBeCreated()
{
    const char* off = std::getenv("MWK_NO_DIRECTSHOW");
    return !(off && std::strcmp(off, "1") == 0);
}
