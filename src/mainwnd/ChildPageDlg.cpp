/*
 * Sets up the base of the page dialogs: each is made a plain child widget with the 11-pixel font,
 * a key reaches the dialog handler only when SwallowCloseKey does not take it, and a set
 * background is redrawn stretched on every paint.
 */
#include "mainwnd/ChildPageDlg.h"

#include "platform/AppFolder.h"

#include <QKeyEvent>
#include <QPainter>

CChildPageDlg::CChildPageDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Widget);
    SetDialogFont(this);
}

void SetDialogFont(QWidget* w)
{
    // The pages are laid out in fixed pixels for the small dialog font of their templates.
    QFont f = w->font();
    f.setPixelSize(11);
    w->setFont(f);
}

void CChildPageDlg::SetBackground(const char* szImageName)
{
    // A null or empty name leaves the path empty, which paintEvent skips.
    m_strBackground = szImageName && *szImageName ? GetAppFolder() + "Images/" + szImageName : std::string();
    update();
}

void CChildPageDlg::keyPressEvent(QKeyEvent* e)
{
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}

void CChildPageDlg::paintEvent(QPaintEvent*)
{
    if (m_strBackground.empty())
        return;
    QPainter p(this);
    m_gdiManager.DrawImageInRect(m_strBackground.c_str(), rect(), &p);
}
