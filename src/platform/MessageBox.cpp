#include "platform/MessageBox.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, int kind)
{
    const int iconBits = kind & MB_ICONEXCLAMATION;
    const QMessageBox::Icon icon = iconBits == MB_ICONEXCLAMATION ? QMessageBox::Warning
                                   : iconBits == MB_ICONQUESTION  ? QMessageBox::Question
                                                                  : QMessageBox::NoIcon;
    kind &= ~MB_ICONEXCLAMATION;
    int defaultAnswer = kind == MB_YESNO ? IDYES : IDOK;
    if (getenv("QV_AUTOANSWER")) {
        fprintf(stderr, "message box: %s\n", text.toUtf8().constData());
        return defaultAnswer;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (kind == MB_OKCANCEL)
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
    else if (kind == MB_YESNO)
        buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(icon, caption, text, buttons, parent);
    switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}
