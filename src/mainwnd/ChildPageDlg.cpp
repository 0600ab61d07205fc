#include "mainwnd/ChildPageDlg.h"

#include "platform/AppFolder.h"

#include <QKeyEvent>
#include <QPainter>

CChildPageDlg::CChildPageDlg(QWidget* pParent) : CDialog(pParent) { setWindowFlags(Qt::Widget); }

void CChildPageDlg::SetBackground(const char* szImageName)
{
    m_strBackground = szImageName && *szImageName ? GetAppFolder() + "Images/" + szImageName : std::string();
    update();
}

void CChildPageDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();
        return;
    default:
        CDialog::keyPressEvent(e);
    }
}

void CChildPageDlg::paintEvent(QPaintEvent*)
{
    if (m_strBackground.empty())
        return;
    QPainter p(this);
    m_gdiManager.DrawImageInRect(m_strBackground.c_str(), rect(), &p);
}
