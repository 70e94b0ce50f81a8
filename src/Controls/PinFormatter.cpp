/*
 * Fixes the base class flag to false, the value isAllowed passes.
 */
#include "Controls/PinFormatter.h"

PinFormatter::PinFormatter(QObject* parent) : AlphanumericFormatter(false, parent) {}
