#pragma once

#include <QPoint>
#include <QWidget>

namespace qv {

// A straight 1-pixel line between two points given in twips (15 a pixel) in the coordinates of
// the parent widget. The widget covers just the segment's bounding box, paints nothing but the
// line and lets every mouse event through to what lies beneath.
class LineControl : public QWidget {
    Q_OBJECT

public:
    explicit LineControl(QWidget* parent = nullptr);
    LineControl(QPoint fromTwips, QPoint toTwips, QWidget* parent = nullptr);

    void setPoints(QPoint fromTwips, QPoint toTwips);
    QPoint fromTwips() const { return from_; }
    QPoint toTwips() const { return to_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint from_;
    QPoint to_;
};

} // namespace qv
