#pragma once

#include "Controls/AlphanumericFormatter.h"

// Filters typing in the receiver password field: letters and digits.
class PinFormatter : public AlphanumericFormatter
{
    Q_OBJECT
public:
    explicit PinFormatter(QObject* parent = nullptr);

    static bool isAllowed(QChar c) { return AlphanumericFormatter::isAllowed(c, false); }
};
