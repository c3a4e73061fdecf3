// The main window and its dialogs as a user meets them on a real X server (a small screen of 800 x 480,
// as a field laptop's): help asked from a modal dialog takes clicks while the dialog is up and opens
// on the screen; the script editor shows its tree and panels whole and keeps the size it is given;
// message and about boxes are wide enough for their title; the Data page's folder and its "Browse..."
// follow automatic recording.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "common/Zelt.h"
#include "common/tests/PlatformTestEnv.h"
#include "common/tests/support/ScreenTestEnv.h"
#include "common/tests/support/TestWait.h"
#include "common/tests/support/WindowTestDriver.h"
#include "station/ZELTFrm.h"
#include "station/link/Scripts.h"

namespace {

const bool kOnScreen = window_test::TestsOnVirtualScreen("800x480x24");

using window_test::WhenShown;

// The program's script list, created and freed by the settings object as the program has it done.
std::unique_ptr<TScriptsList>& ProgramScripts()
{
    static std::unique_ptr<TScriptsList> scripts;
    return scripts;
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kOnScreen);
        window_test::TestApplication("station_screen_tests");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        TZELT::SetScriptsListHooks(
            [](const std::string& fileName) {
                ProgramScripts() = std::make_unique<TScriptsList>();
                ProgramScripts()->LoadFromFile(fileName);
            },
            [] { ProgramScripts().reset(); });
        ini = (home.Root() / "zelt.ini").string();
        ScopedTestHome::Write(ini, "[General]\r\nAutoRecord=1\r\n");
        Open();
    }
    void TearDown() override
    {
        frm.reset();
        zelt.reset();
    }
    void Open()
    {
        frm.reset();
        zelt.reset();
        zelt = std::make_unique<TZELT>(std::vector<std::string>{"zelt", "-CONFIG=" + ini});
        frm = std::make_unique<TZELTFrm>(*zelt, std::vector<std::string>{"-CONFIG=" + ini});
        frm->Scripts = ProgramScripts().get();
        frm->show();
        ASSERT_TRUE(WaitUntil([&] { return frm->windowHandle() && frm->windowHandle()->isExposed(); }))
            << "the main window is not shown on the screen";
    }
    QAction* Menu(const QString& text)
    {
        for (QMenu* menu : frm->menuBar()->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->text() == text) return a;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    // Runs a menu entry that opens the modal window `name`; `drive` works in it while it is up.
    void WithDialog(const QString& entry, const QString& name, const std::function<void(QWidget&)>& drive)
    {
        QAction* action = Menu(entry);
        if (!action) return;
        WhenShown(name, [&](QWidget& dialog) {
            if (WaitUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }))
                drive(dialog);
            else
                ADD_FAILURE() << name.toStdString() << " is not shown on the screen";
            window_test::CloseWindow(dialog);
        });
        action->trigger();
    }

    ScopedTestHome home;
    std::string ini;
    std::unique_ptr<TZELT> zelt;
    std::unique_ptr<TZELTFrm> frm;
};

QWidget* TopLevel(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// The middle of the first link of the page on show, in the browser's window, brought into view.
bool FirstLink(QTextBrowser& browser, QPoint& where, QString& target)
{
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.length() < 2) continue;
            target = fragment.charFormat().anchorHref();
            QTextCursor cursor(browser.document());
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            browser.setTextCursor(cursor);
            browser.ensureCursorVisible();
            const QRect caret = browser.cursorRect(cursor);
            where = browser.viewport()->mapTo(browser.window(), caret.center());
            return true;
        }
    return false;
}

// Help asked from a modal dialog: the help window opens whole on the screen, and a click on one of its
// links is taken (the page changes) while the dialog is still up. Every dialog of the main window with
// a "Help" button.
TEST_F(Screen, HelpFromAModalDialogTakesClicksAndOpensOnTheScreen)
{
    const std::pair<const char*, const char*> dialogs[] = {{"Convert in ASCII...", "ConversionASCIIFrm"},
                                                           {"Merge the Q5 files...", "FusionQ5Frm"},
                                                           {"Transmissions historic...", "TransHistoFrm"},
                                                           {"Import from Palm...", "PalmImportFrm"}};
    for (const auto& [entry, name] : dialogs) {
        SCOPED_TRACE(name);
        bool clicked = false;
        WithDialog(entry, name, [&](QWidget& dialog) {
            auto* helpButton = dialog.findChild<QPushButton*>("HelpBtn");
            ASSERT_NE(helpButton, nullptr) << "no Help button";
            QTest::mouseClick(helpButton, Qt::LeftButton);
            QWidget* viewer = nullptr;
            ASSERT_TRUE(WaitUntil([&] {
                viewer = TopLevel("HelpViewer");
                return viewer && viewer->windowHandle() && viewer->windowHandle()->isExposed();
            })) << "the help window is not shown";
            const QRect screen = viewer->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(viewer->frameGeometry()))
                << "help window at " << viewer->frameGeometry().x() << "," << viewer->frameGeometry().y() << " "
                << viewer->frameGeometry().width() << "x" << viewer->frameGeometry().height() << " on a screen of "
                << screen.width() << "x" << screen.height();
            auto* browser = qobject_cast<QTextBrowser*>(viewer);
            ASSERT_NE(browser, nullptr);
            QPoint where;
            QString target;
            ASSERT_TRUE(FirstLink(*browser, where, target)) << "the help page has no link";
            if (std::string(name) == "ConversionASCIIFrm")
                window_test::ScreenShot(dialog.frameGeometry().united(viewer->frameGeometry()), "help-over-the-convert-dialog");
            const QUrl before = browser->source();
            QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, Qt::NoModifier, where);
            clicked = WaitUntil([&] { return browser->source() != before; }, 5000);
            EXPECT_TRUE(clicked) << "the click on the link \"" << target.toStdString()
                                 << "\" was not taken while the dialog is up";
            EXPECT_TRUE(browser->source().toString().endsWith(target)) << browser->source().toString().toStdString();
            EXPECT_TRUE(dialog.isVisible());
            if (std::string(name) != "ConversionASCIIFrm") viewer->close();
        });
        if (std::string(name) != "ConversionASCIIFrm") continue;
        // The dialog closed, its help window stays and still takes clicks.
        auto* browser = qobject_cast<QTextBrowser*>(TopLevel("HelpViewer"));
        ASSERT_NE(browser, nullptr) << "the help window went with the dialog";
        QPoint where;
        QString target;
        ASSERT_TRUE(FirstLink(*browser, where, target));
        const QUrl before = browser->source();
        QTest::mouseClick(browser->windowHandle(), Qt::LeftButton, Qt::NoModifier, where);
        EXPECT_TRUE(WaitUntil([&] { return browser->source() != before; }, 5000))
            << "the help window takes no click once the dialog is closed";
        browser->close();
    }
}

// The script editor opens with its tree and the panel of the selected node whole: "Script 1" reads
// whole in the tree beside the script's panel. The size the user gives it is the one it opens at next.
TEST_F(Screen, ScriptEditorShowsItsTreeWholeAndKeepsItsSize)
{
    ASSERT_NE(ProgramScripts(), nullptr) << "the program's script list is not loaded";
    QSize given;
    WithDialog("Scripts edition...", "EditScriptFrm", [&](QWidget& editor) {
        auto* tree = editor.findChild<QTreeWidget*>("ScriptsTreeView");
        ASSERT_NE(tree, nullptr);
        tree->setCurrentItem(tree->topLevelItem(0));
        auto* rootMenu = editor.findChild<QMenu*>("Scr_MainItemPopupMenu");
        ASSERT_NE(rootMenu, nullptr);
        rootMenu->actions().value(0)->trigger();  // "New script"
        QTreeWidgetItem* script = tree->topLevelItem(0)->child(0);
        ASSERT_NE(script, nullptr);
        ASSERT_EQ(script->text(0), "Script 1");
        tree->setCurrentItem(script);
        QApplication::processEvents();
        ASSERT_TRUE(editor.findChild<QWidget*>("ScriptPropertyPanel")->isVisible());
        const QRect item = tree->visualItemRect(script);
        const int text = QFontMetrics(tree->font()).horizontalAdvance(script->text(0));
        EXPECT_GE(item.width(), text) << "the tree is " << tree->width() << " pixels wide";
        EXPECT_TRUE(tree->viewport()->rect().contains(item))
            << "item " << item.x() << ".." << item.right() << " in a tree of " << tree->viewport()->width();
        for (QAbstractButton* b : editor.findChild<QWidget*>("ScriptPropertyPanel")->findChildren<QAbstractButton*>()) {
            if (b->isVisible()) {
                EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
            }
        }
        auto* name = editor.findChild<QLineEdit*>("ScriptNameEdit");
        EXPECT_GE(name->width(), QFontMetrics(name->font()).horizontalAdvance(name->text()) + 8);
        window_test::ScreenShot(editor, "script-editor");
        given = editor.size() + QSize(60, 20);
        editor.resize(given);
        QApplication::processEvents();
    });
    ASSERT_TRUE(given.isValid());
    Open();  // a new run of the program
    WithDialog("Scripts edition...", "EditScriptFrm",
               [&](QWidget& editor) { EXPECT_EQ(editor.size(), given); });
}

// A width in which a window manager's title bar shows `title` whole: the title in bold, and four
// squares of 32 pixels (the window's icon and its three buttons) with 16 pixels on either side.
int TitleRoom(const QWidget& w)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(w.windowTitle()) + 4 * 32 + 2 * 16;
}

// A message box ("No data in memory": a short text) and the about box are wide enough for their title.
TEST_F(Screen, MessageAndAboutBoxesShowTheirTitleWhole)
{
    QAction* save = Menu("Save");
    ASSERT_NE(save, nullptr);
    WhenShown("MessageBox", [](QWidget& box) {
        EXPECT_EQ(box.windowTitle(), "Warning");
        EXPECT_GE(box.width(), TitleRoom(box)) << "a box " << box.width() << " pixels wide";
        window_test::ScreenShot(box, "warning-box");
        window_test::CloseWindow(box);
    });
    save->trigger();
    WithDialog("&About...", "AboutBox", [](QWidget& about) {
        EXPECT_GE(about.width(), TitleRoom(about)) << "a box " << about.width() << " pixels wide";
    });
}

// The Data page: unticking automatic recording greys the folder and its "Browse..." together.
TEST_F(Screen, BrowseFollowsTheRecordingFolder)
{
    WithDialog("General setup", "ConfFrm", [](QWidget& options) {
        auto* record = options.findChild<QCheckBox*>("AutoRecord");
        auto* folder = options.findChild<QLineEdit*>("AutoRecordPath");
        auto* browse = options.findChild<QPushButton*>("AutoRecordPathBrowseBtn");
        ASSERT_TRUE(record && folder && browse);
        auto* pages = options.findChild<QTabWidget*>();
        for (int i = 0; i < pages->count(); ++i)
            if (pages->tabText(i) == "Data") pages->setCurrentIndex(i);
        ASSERT_TRUE(record->isVisible());
        ASSERT_TRUE(record->isChecked());
        EXPECT_TRUE(folder->isEnabled());
        EXPECT_TRUE(browse->isEnabled());
        QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(8, record->height() / 2));
        EXPECT_FALSE(record->isChecked());
        EXPECT_FALSE(folder->isEnabled());
        EXPECT_FALSE(browse->isEnabled()) << "\"Browse...\" picks a folder for a greyed edit";
        window_test::ScreenShot(options, "options-data-recording-off");
        QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(8, record->height() / 2));
        EXPECT_TRUE(browse->isEnabled());
    });
}

}  // namespace
