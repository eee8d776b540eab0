#pragma once

#include <QGroupBox>

namespace qv {

// A captioned frame drawn the classic way: an etched rectangle whose top edge runs through
// the middle of the caption, the caption cut into it at the top left, and the whole inside in
// the window's grey. The style's own group box is drawn differently (the caption above the
// border, a shaded inside), which would cross the first row of controls placed at fixed
// positions and show every opaque label as a lighter patch.
class EtchedFrame : public QGroupBox {
    Q_OBJECT

public:
    explicit EtchedFrame(const QString& caption, QWidget* parent = nullptr);

    // Where the caption is cut into the top edge: its text with a small gap on either side.
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qv
