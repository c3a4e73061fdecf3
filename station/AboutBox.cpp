/*
 * Builds the About dialog and the splash screen. The dialog shows an icon, the product texts, the
 * version, an expert-mode label, and "+" and OK buttons. It works on the main form it was given:
 * clicking the version label or "+" shows the build text and the number of decoded scenarios, and
 * double-clicking the icon flips the main form's expert mode. The splash screen fades itself out
 * on a 20 ms timer, closes, and deletes itself. While it is open, the static Current points to it.
 */
#include "station/AboutBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "common/Prompt.h"
#include "common/ScnType.h"
#include "common/Utils.h"
#include "station/ZELTFrm.h"
#include "station/windows/DialogParts.h"

// FMain is a reference to the main form, which is also the dialog's Qt parent. The main form must
// therefore outlive the dialog.
TAboutBox::TAboutBox(TZELTFrm& main) : QDialog(&main), FMain(main)
{
    setObjectName("AboutBox");
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    Icon = new QLabel(this);
    Icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    // The icon and the version label send their events through eventFilter below. That is how a
    // double click on the icon and a click on the version label are caught without subclassing
    // QLabel.
    Icon->installEventFilter(this);
    top->addWidget(Icon);
    auto* texts = new QVBoxLayout();
    texts->addWidget(new QLabel("<b>ZELT Win</b>", this));
    texts->addWidget(new QLabel("Station software of the automatic sun photometers", this));
    VersionLbl = new QLabel("Version " + QString::fromStdString(GetProductVersionString(std::string(), nullptr)), this);
    VersionLbl->installEventFilter(this);
    texts->addWidget(VersionLbl);
    ExpertLbl = new QLabel("(Expert mode)", this);
    // The label starts out matching the main form's mode when the dialog is built.
    ExpertLbl->setVisible(main.ModeExpert());
    texts->addWidget(ExpertLbl);
    top->addLayout(texts);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout();
    auto* plus = new QPushButton("+", this);
    plus->setFixedWidth(28);
    connect(plus, &QPushButton::clicked, this, [this] { ShowBuild(); });
    auto* ok = new QPushButton("OK", this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(plus);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    WidenForTitle(*this);
    FitWindowToContents(this);
}

void TAboutBox::ShowBuild()
{
    // When gListScn is null, the count shown is 0 rather than failing.
    const int types = gListScn ? static_cast<int>(gListScn->Items.size()) : 0;
    ShowInfo("Executable Build Number : " + FMain.GetBuildText() + "\nNumber of decoded scenarios : " +
             std::to_string(types));
}

void TAboutBox::ToggleExpertMode()
{
    // The label is set from the main form's mode as read back after the change, so it shows
    // whatever SetModeExpert left in place.
    FMain.SetModeExpert(!FMain.ModeExpert());
    ExpertLbl->setVisible(FMain.ModeExpert());
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the event, so the label does not process the release itself. Every
    // other event goes on to QDialog.
    if (watched == VersionLbl && event->type() == QEvent::MouseButtonRelease) {
        ShowBuild();
        return true;
    }
    if (watched == Icon && event->type() == QEvent::MouseButtonDblClick) {
        ToggleExpertMode();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Current is non-null only while a splash is open. It is set in the constructor and cleared in
// closeEvent.
TSplashScreenFrm* TSplashScreenFrm::Current = nullptr;

TSplashScreenFrm::TSplashScreenFrm() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    Current = this;
    // With WA_DeleteOnClose, the close() at the end of the fade also deletes the widget.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("<h2>ZELT Win</h2>", this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* label = new QLabel("Software init...", this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    resize(320, 140);
    FitWindowToContents(this);
    // The splash is centred on the primary screen when there is one; otherwise it keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    setWindowOpacity(1.0);
    FFade.setInterval(20);
    // Each tick lowers FOpacity by 5 while it is above 9, and the window opacity is FOpacity/255.
    // For example, starting from 20 the ticks give 15, 10 and 5, and the fourth tick (about 80 ms)
    // stops the timer and closes the window.
    connect(&FFade, &QTimer::timeout, this, [this] {
        if (FOpacity > 9) {
            FOpacity -= 5;
            setWindowOpacity(FOpacity / 255.0);
        } else {
            FFade.stop();
            close();
        }
    });
    FFade.start();
}

void TSplashScreenFrm::closeEvent(QCloseEvent* event)
{
    // Current is cleared only when it still points to this splash, so closing an older splash
    // leaves a newer one registered.
    if (Current == this) Current = nullptr;
    QWidget::closeEvent(event);
}
