// A static text on a light fill (the time bar's labels).
#pragma once

#include <QLabel>

class CSkinStatic : public QLabel {
    Q_OBJECT
public:
    explicit CSkinStatic(QWidget* parent = nullptr) : QLabel(parent) {}

protected:
    void paintEvent(QPaintEvent* e) override;
};
