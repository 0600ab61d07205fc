/*
 * Shows a base text followed by the seconds left, counting down once a second from the value given
 * to SetSeconds. When the count reaches zero, a second timer ends the box with OK. Return or Enter
 * end it with OK at once.
 */
#include "ui/CountDownDlg.h"

#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "platform/StringTable.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

CCountDownDlg::CCountDownDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_pText = new QLabel(this);
    SetDlgCtrlID(m_pText, IDC_TEXT);
    m_pText->setTextFormat(Qt::PlainText);
    m_pText->setAlignment(Qt::AlignCenter);
    // 323 x 106 dialog units with the text at (7, 36), 309 x 22, in the dialog's font.
    const QFontMetrics fm(font());
    // Dialog units are converted to pixels: a horizontal unit is a quarter of the average
    // character width and a vertical unit an eighth of the line height. For example, with 7 px and
    // 16 px, 323 units give 565 px and 106 units give 212 px.
    auto dx = [&](int u) { return u * fm.averageCharWidth() / 4; };
    auto dy = [&](int u) { return u * fm.height() / 8; };
    setFixedSize(dx(323), dy(106));
    m_pText->setGeometry(dx(7), dy(36), dx(309), dy(22));
}

BOOL CCountDownDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8(g_strTitle.c_str()));
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_strBaseText = LoadStringW(1486);
    ShowCount();
    SetTimer(TIMER_COUNT, 1000);
    return 1;
}

void CCountDownDlg::ShowCount()
{
    // For example, a base text followed by "...5s" with five seconds left.
    SetCtrlTextW(this, IDC_TEXT, m_strBaseText + QString::asprintf("...%ds", m_nSeconds));
}

void CCountDownDlg::OnTimer(UINT_PTR id)
{
    if (id == TIMER_COUNT) {
        // The count is decremented before it is shown. A start of 10 shows 10 at first and 9 after
        // one second; a start of 0 shows -1 and then closes.
        --m_nSeconds;
        ShowCount();
        if (m_nSeconds <= 0) {
            // The last count stays up 300 ms before the box ends (a timer: the window keeps
            // painting meanwhile).
            KillTimer(TIMER_COUNT);
            SetTimer(TIMER_CLOSE, 300);
        }
    } else if (id == TIMER_CLOSE) {
        KillTimer(TIMER_CLOSE);
        EndDialog(IDOK);
    }
}

void CCountDownDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        EndDialog(IDOK);
        return;
    }
    CDialog::keyPressEvent(e);
}
