#pragma once

#include "Controls/AlphanumericFormatter.h"

// Filters typing in the receiver address-or-PIN field: letters, digits and the dot.
class PinOrIpFormatter : public AlphanumericFormatter
{
    Q_OBJECT
public:
    explicit PinOrIpFormatter(QObject* parent = nullptr);

    static bool isAllowed(QChar c) { return AlphanumericFormatter::isAllowed(c, true); }
};
