/*
 * Shows the operator's modeless, topmost message box. ShowMsg and ShowMsgA measure the text, then
 * Place sizes the box around it, lays out the buttons, centres it over its owner and shows it. The
 * OK click hides the box. Only while a stop-all question is shown does it also call the handler
 * set through SetStopAllScreensHandler, or log when none is set. Cancel only hides the box.
 */
#include "ui/ResMsgDlg.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "platform/StringTable.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// Null until a handler is installed; until then, OK on the stop-all question only writes a log
// line.
void (*g_pfnStopAllScreens)() = nullptr;

// Centres a top-level window over its parent, or over the primary screen without one.
void CenterOver(QWidget* w)
{
    QRect area;
    if (QWidget* p = w->parentWidget())
        area = p->window()->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    // With neither a parent nor a primary screen the area stays invalid, and the window is left
    // where it is.
    if (area.isValid())
        w->move(area.center().x() - w->width() / 2, area.center().y() - w->height() / 2);
}

} // namespace

void CResMsgDlg::SetStopAllScreensHandler(void (*handler)()) { g_pfnStopAllScreens = handler; }

CResMsgDlg::CResMsgDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    m_pBtnOk = new QPushButton(this);
    m_pBtnCancel = new QPushButton(this);
    m_pText = new QLabel(this);
    SetDlgCtrlID(m_pBtnOk, IDC_OK);
    SetDlgCtrlID(m_pBtnCancel, IDC_CANCEL);
    SetDlgCtrlID(m_pText, IDC_TEXT);
    // Enter and Esc end the box without pressing a button.
    m_pBtnOk->setAutoDefault(false);
    m_pBtnCancel->setAutoDefault(false);
    // Messages carry device names and other outside texts: never read them as markup.
    m_pText->setTextFormat(Qt::PlainText);
    m_pText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QObject::connect(m_pBtnOk, &QPushButton::clicked, this, [this]() { OnBnClickedOk(); });
    QObject::connect(m_pBtnCancel, &QPushButton::clicked, this, [this]() { OnBnClickedCancel(); });
    resize(492, 161);
}

BOOL CResMsgDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetCtrlTextW(this, IDC_OK, LoadStringW(850));
    SetCtrlTextW(this, IDC_CANCEL, LoadStringW(851));
    setWindowTitle(QString::fromUtf8(g_strTitle.c_str()));
    return 1;
}

void CResMsgDlg::ShowMsg(const QString& text, int kind)
{
    Create();
    // Cleared for each message so that a plain notice shown after a question does not stop video
    // on OK; Place sets it again for kind 9.
    m_bConfirmStopAll = 0;
    const QFontMetrics fm(m_pText->font());
    int width = 0;
    int height = 0;
    if (!text.contains('\n')) {
        width = fm.horizontalAdvance(text);
        height = fm.height();
    } else {
        QStringList lines = text.split('\n');
        // A trailing newline yields an empty last piece; dropping it keeps that piece from adding
        // a line height, so "a\nb\n" counts as two lines.
        if (lines.last().isEmpty())
            lines.removeLast();
        for (const QString& line : lines) {
            // The width is estimated as the character count times the average character width, so
            // a 20-character line at 7 pixels gives 140.
            width = std::max(width, static_cast<int>(line.size()) * fm.averageCharWidth());
            height += fm.height();
        }
    }
    Place(text, width, height, kind);
}

void CResMsgDlg::ShowMsgA(const char* text, int kind)
{
    Create();
    m_bConfirmStopAll = 0;
    QString wide;
    AnsiToWide(text ? text : "", wide);
    const QFontMetrics fm(m_pText->font());
    int width = 0;
    int height = 0;
    if (!wide.contains('\n')) {
        width = fm.horizontalAdvance(wide);
        height = fm.height();
    } else {
        QStringList lines = wide.split('\n');
        if (lines.last().isEmpty())
            lines.removeLast();
        for (const QString& line : lines) {
            width = std::max(width, fm.horizontalAdvance(line));
            height += fm.height();
        }
    }
    Place(wide, width, height, kind);
}

void CResMsgDlg::Place(const QString& text, int width, int height, int kind)
{
    hide();
    move(0, 0);
    // For width 200 and height 16 the box is 270 by 112, with buttons at y 41 around centre x 135:
    // OK at 80 and Cancel at 140, or OK alone at 105.
    setFixedSize(width + 70, height + 96);
    m_pText->setGeometry(10, 10, width + 50, height + 10);
    m_pText->setText(text);
    m_pText->show();
    const int x = (width + 70) / 2;
    const int y = height + 25;
    if (kind == RESMSG_CONFIRM_STOPALL) {
        m_bConfirmStopAll = 1;
        m_pBtnOk->setGeometry(x - 55, y, 50, 23);
        m_pBtnCancel->setGeometry(x + 5, y, 50, 23);
        m_pBtnCancel->show();
    } else {
        m_pBtnCancel->hide();
        m_pBtnOk->setGeometry(x - 30, y, 60, 23);
    }
    m_pBtnOk->show();
    CenterOver(this);
    show();
    raise();
}

void CResMsgDlg::OnBnClickedOk()
{
    hide();
    if (!m_bConfirmStopAll)
        return;
    if (g_pfnStopAllScreens)
        g_pfnStopAllScreens();
    else
        WriteLog(5, "Stop all video: the live view is not available");
}

void CResMsgDlg::OnBnClickedCancel() { hide(); }

void CResMsgDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Ends the box through done(IDOK) rather than OnBnClickedOk, so Enter never calls the
        // stop-all handler.
        done(IDOK);
        return;
    }
    CDialog::keyPressEvent(e);
}
