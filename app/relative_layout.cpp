/*
 * Places each widget by fractions of the parent's inside area. placed_ holds every item with its
 * fractions. setGeometry, which Qt calls on each resize, recomputes all the rectangles from
 * contentsRect. The layout owns its items and deletes them through takeAt when destroyed.
 */
#include "relative_layout.h"

#include <QWidget>
#include <QWidgetItem>

#include <cmath>

RelativeLayout::RelativeLayout(QWidget* parent) : QLayout(parent) {
    // With no margins the fractions apply to the parent's whole inside, so 0 and 1 are its edges.
    setContentsMargins(0, 0, 0, 0);
}

RelativeLayout::~RelativeLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void RelativeLayout::addWidget(QWidget* widget, RelativeGeometry geometry) {
    addChildWidget(widget);
    // addChildWidget reparents the widget to the layout's widget. The QWidgetItem wrapping it
    // belongs to the layout.
    placed_.append({new QWidgetItem(widget), geometry});
    // Has Qt lay out again, so the new widget gets its rectangle without waiting for a resize.
    invalidate();
}

void RelativeLayout::addItem(QLayoutItem* item) { placed_.append({item, {0, 0, 1, 1}}); }

QSize RelativeLayout::sizeHint() const { return minimumSize(); }

QSize RelativeLayout::minimumSize() const { return {0, 0}; }

void RelativeLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    auto scaled = [](double fraction, int size) {
        // Rounds to the nearest pixel. In a window 506 wide, x = 0.174 gives 88.044, so the left
        // edge is at 88.
        return static_cast<int>(std::lround(fraction * size));
    };
    for (const Placed& p : placed_) {
        const QRect placedRect(area.x() + scaled(p.geometry.x, area.width()),
                               area.y() + scaled(p.geometry.y, area.height()),
                               scaled(p.geometry.width, area.width()),
                               scaled(p.geometry.height, area.height()));
        // A widget item would clamp the rectangle to the widget's size policy (a line edit keeps
        // its own height); placement by fractions overrides what the widget asks for.
        if (QWidget* widget = p.item->widget())
            widget->setGeometry(placedRect);
        else
            p.item->setGeometry(placedRect);
    }
}

QLayoutItem* RelativeLayout::itemAt(int index) const {
    // Out of range gives nullptr, which Qt's item iteration and the destructor's loop both take as
    // the end.
    return index >= 0 && index < placed_.size() ? placed_[index].item : nullptr;
}

QLayoutItem* RelativeLayout::takeAt(int index) {
    return index >= 0 && index < placed_.size() ? placed_.takeAt(index).item : nullptr;
}

int RelativeLayout::count() const { return static_cast<int>(placed_.size()); }
