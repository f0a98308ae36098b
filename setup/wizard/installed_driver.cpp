/*
 * Defines the run's one record, marked not found until filled.
 */
#include "setup/wizard/installed_driver.h"

installed_driver installed;
