// A horizontal slider painted from a strip picture ("Images/bar.bmp" of the program folder, else
// the built-in one): column 0 outside the channel, column 13 the channel, columns 23-31 the thumb.
// Without a usable picture it paints as a standard slider.
#pragma once

#include "platform/WinTypes.h"

#include <QImage>
#include <QSlider>

class CSkinSlider : public QSlider {
    Q_OBJECT
public:
    explicit CSkinSlider(QWidget* parent = nullptr);

    // Loads the strip picture; false (picture empty) when missing or unreadable.
    bool LoadSkin(const char* path);
    bool HasSkin() const { return !m_bar.isNull(); }
    // Shows or hides the thumb, repainting at once when it changes; returns 0.
    int ShowThumb(BOOL show);
    // The channel: the stretch along which the thumb's centre travels.
    QRect ChannelRect() const;
    QRect ThumbRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_bar;
    BOOL m_bShowThumb = 1;
};
