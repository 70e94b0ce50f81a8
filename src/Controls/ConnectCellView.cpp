/*
 * Builds a table cell holding a single momentary button, which is exposed as a public pointer and
 * owned by the cell as its Qt parent.
 */
#include "Controls/ConnectCellView.h"

#include "Controls/FlatButton.h"

#include <QHBoxLayout>

ConnectCellView::ConnectCellView(QWidget* parent) : QWidget(parent)
{
    setObjectName("connectCellView");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 4);
    connectButton = new FlatButton(this);
    connectButton->setObjectName("connectButton");
    connectButton->setIdentifier("connectButton");
    connectButton->setMomentary(true);
    connectButton->setCornerRadius(4);
    connectButton->setBorderWidth(1);
    connectButton->setMinimumSize(72, 26);
    // The stretch comes first so that it pushes the button to the right edge.
    layout->addStretch();
    layout->addWidget(connectButton);
}
