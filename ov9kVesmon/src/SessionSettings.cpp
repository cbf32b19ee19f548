/*
 * Gives the shared settings record its storage and its starting values.
 */
#include "SessionSettings.h"

SessionSettings g_Settings;
