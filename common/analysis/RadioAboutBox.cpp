/*
 * An About dialog in the radio namespace: it shows a product line, a version label and a fixed
 * comment above an OK button. Releasing the mouse on the version label opens a message with the
 * build string that was stored at construction. The dialog watches its own label through an event
 * filter, so the label needs no subclass to react to clicks.
 */
#include "common/analysis/RadioAboutBox.h"

#include "common/Prompt.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace radio {

TAboutBox::TAboutBox(const std::string& productLine, const std::string& versionLabel,
                     const std::string& fileVersion, QWidget* parent)
    : QDialog(parent), FFileVersion(fileVersion)
{
    setObjectName("AboutBox");
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    ProductName = new QLabel(AnsiToQString(productLine), this);
    ProductName->setObjectName("ProductName");
    QFont big = ProductName->font();
    // Four points larger than the label's inherited font, and bold.
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    ProductName->setFont(big);
    Version = new QLabel(AnsiToQString(versionLabel), this);
    Version->setObjectName("Version");
    // Sends the label's events through eventFilter below, where a mouse release shows the build.
    Version->installEventFilter(this);
    Comments = new QLabel("ZELTWin Plug-Ins", this);
    Comments->setObjectName("Comments");
    layout->addWidget(ProductName);
    layout->addWidget(Version);
    layout->addWidget(Comments);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    buttons->addWidget(OKButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    WidenForTitle(*this);
}

void TAboutBox::VersionClick() { ShowInfo("Build " + FFileVersion); }

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Version && event->type() == QEvent::MouseButtonRelease) {
        VersionClick();
        // Consumed so that the label does not also handle the release.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace radio
