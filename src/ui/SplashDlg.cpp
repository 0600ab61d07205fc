/*
 * Shows the start-up picture over the whole dialog, with one status line painted over its top-left
 * corner in the caption highlight colour. ShowStatus repaints only that corner synchronously, so
 * the status appears even while start-up work blocks the event loop.
 */
#include "ui/SplashDlg.h"

#include "app/AppHelpers.h"
#include "app/Settings.h"
#include "platform/AppFolder.h"
#include "ui/UiTypes.h"

#include <QKeyEvent>
#include <QPainter>

CSplashDlg::CSplashDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

BOOL CSplashDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    setGeometry(0, 0, g_nScreenWidth, g_nScreenHeight);
    setWindowTitle(QString::fromUtf8(g_strTitle.c_str()));
    update();
    return 1;
}

void CSplashDlg::ShowStatus(const QString& text)
{
    m_strStatus = text;
    // A QRect built from two points includes both corners: 195 by 25 pixels, the same area
    // paintEvent writes into.
    repaint(QRect(QPoint(5, 10), QPoint(199, 34)));
}

void CSplashDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Splash.png").c_str(), rect(), &painter);
    if (m_strStatus.isEmpty())
        return;
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(ColorRefToQColor(kHighlightCaptionColor));
    painter.drawText(QRect(QPoint(5, 10), QPoint(199, 34)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     m_strStatus);
}

void CSplashDlg::keyPressEvent(QKeyEvent* e)
{
    // Swallowed so the dialog base does not act on them.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    CDialog::keyPressEvent(e);
}
