#include "app/app_startup.h"

#include <cstdlib>

void PrepareQtEnvironment()
{
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
}
