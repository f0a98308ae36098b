#include "setup/wizard/installed_driver.h"

installed_driver installed;

bool find_installed_driver()
{
    installed = installed_driver{};
    return false;
}
