/*
 * Defines the single shared setup_state, starting out with its default values.
 */
#include "setup/install/install_state.h"

install_state setup_state;
