#include "common/chart/HtmlHelp.h"

#include <QApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <fstream>

#include "common/FileUtils.h"
#include "common/Prompt.h"

THTMLHelp::THTMLHelp(const std::string& helpFile) : FHelpFile(helpFile) {}

THTMLHelp::~THTMLHelp() { delete FViewer; }

bool THTMLHelp::CheckHelpFile()
{
    if (FileExists(FHelpFile)) return true;
    ShowWarning(TextWithFileName("Unable to find the help file!\n", FHelpFile));
    return false;
}

std::string THTMLHelp::TopicPage(int context) const
{
    std::ifstream in(ExtractFileDir(FHelpFile) + "/map.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        try {
            if (std::stoi(line.substr(0, eq)) == context) return line.substr(eq + 1);
        } catch (const std::exception&) {
            continue;  // a line that is not "number=page"
        }
    }
    return {};
}

// The window that asks for help: a modal dialog when one is up (Help buttons), else the active window.
static QWidget* AskingWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

// Sized and placed within the available part of the asking window's screen, centred on that window,
// leaving room for the frame a window manager adds.
static void PlaceOnScreen(QWidget& viewer, const QWidget* asking)
{
    QScreen* screen = asking && asking->screen() ? asking->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    constexpr int kFrame = 40;
    const QRect room = screen->availableGeometry().adjusted(0, 0, -kFrame / 2, -kFrame);
    const QSize size = QSize(640, 520).boundedTo(room.size());
    QRect target(QPoint(0, 0), size);
    target.moveCenter(asking ? asking->frameGeometry().center() : room.center());
    target.moveLeft(std::clamp(target.left(), room.left(), room.right() - size.width() + 1));
    target.moveTop(std::clamp(target.top(), room.top(), room.bottom() - size.height() + 1));
    viewer.setGeometry(target);
}

bool THTMLHelp::Show(const std::string& page)
{
    QWidget* asking = AskingWindow();
    const bool first = !FViewer;
    if (first) {
        FViewer = new QTextBrowser();
        FViewer->setObjectName(QStringLiteral("HelpViewer"));
        FViewer->setWindowTitle(QStringLiteral("ZELT Win - Help"));
        FViewer->setOpenExternalLinks(true);
        PlaceOnScreen(*FViewer, asking);
    }
    FViewer->setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    // A modal dialog blocks every window but its own: the help window is made the asking dialog's
    // transient window, so that it takes clicks while the dialog is up (and stays above it).
    FViewer->winId();
    QWidget* modal = QApplication::activeModalWidget();
    if (QWindow* window = FViewer->windowHandle())
        window->setTransientParent(modal && modal != FViewer ? modal->windowHandle() : nullptr);
    if (!first && !FViewer->isVisible()) PlaceOnScreen(*FViewer, asking);
    FViewer->show();
    FViewer->raise();
    FViewer->activateWindow();
    return true;
}

bool THTMLHelp::ShowHelp()
{
    if (!CheckHelpFile()) return false;
    return Show(FHelpFile);
}

int THTMLHelp::ShowTopic(int context)
{
    if (!CheckHelpFile()) return 0;
    const std::string page = TopicPage(context);
    const std::string path = ExtractFileDir(FHelpFile) + "/" + page;
    return Show(!page.empty() && FileExists(path) ? path : FHelpFile) ? 1 : 0;
}
