/*
 * Fixes the base class flag to true, the value isAllowed passes.
 */
#include "Controls/PinOrIpFormatter.h"

PinOrIpFormatter::PinOrIpFormatter(QObject* parent) : AlphanumericFormatter(true, parent) {}
