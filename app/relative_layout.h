#pragma once

#include <QLayout>
#include <QList>

// A widget's rectangle as fractions of its parent's inside size.
struct RelativeGeometry {
    double x;
    double y;
    double width;
    double height;
};

// Places each widget at fractions of the parent's inside width W and height H: left edge at
// x*W, top at y*H, size width*W by height*H, each rounded to whole pixels. The rectangles follow
// every resize, and the layout asks for no minimum size.
class RelativeLayout : public QLayout {
public:
    explicit RelativeLayout(QWidget* parent = nullptr);
    ~RelativeLayout() override;

    void addWidget(QWidget* widget, RelativeGeometry geometry);

    // An item added without a geometry fills the whole area.
    void addItem(QLayoutItem* item) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

private:
    struct Placed {
        QLayoutItem* item;
        RelativeGeometry geometry;
    };
    QList<Placed> placed_;
};
