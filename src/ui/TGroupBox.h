// A group box that draws its own frame and caption: a flat frame (black with a highlight line)
// when the box is flat, else an etched one; the caption sits in a gap of the top line, 10 pixels
// from the left or right edge or centred, as the box's alignment says.
#pragma once

#include <QGroupBox>

class CTGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit CTGroupBox(QWidget* parent = nullptr) : QGroupBox(parent) {}

    // The caption's gap (x1..x2) on the line y of the frame's top edge.
    void CaptionGap(int& x1, int& x2, int& y) const;

protected:
    void paintEvent(QPaintEvent* e) override;
};
