/*
 * Edits the program's script list in a modal dialog whose tree holds one root, a node per script
 * and a child node per command. The dialog works on copies of the scripts held in working_. Each
 * tree node carries its kind and a raw pointer into those copies. Selecting a node shows one of
 * three property panels and points script_, send_ or receive_ at the object that the panel's edits
 * write to. OK moves the copies into the list and saves it, while Cancel drops them. The window's
 * size and place are restored after it is fitted and saved whenever it closes.
 */
#include "station/windows/EditScriptFrm.h"

#include "common/FileUtils.h"
#include "common/IniFile.h"
#include "common/Prompt.h"
#include "common/StatusStore.h"
#include "common/Utils.h"
#include "station/link/Scripts.h"
#include "station/windows/DialogParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The kinds double as indices into the array of context menus in ShowPopupMenu, so their order
// matters.
enum NodeKind { RootNode = 0, ScriptNode = 1, CommandNode = 2 };
constexpr int KindRole = Qt::UserRole;
constexpr int ObjectRole = Qt::UserRole + 1;

// Makes a deep copy by writing the script into an in-memory ini under section "Def" and reading it
// back, the same form that export and import use.
std::unique_ptr<TScript> CopyScript(const TScript& source)
{
    TIniFile ini = TIniFile::FromBytes("");
    source.SaveToIniFile(ini, "Def");
    auto copy = std::make_unique<TScript>();
    copy->LoadFromIniFile(ini, "Def");
    return copy;
}

template <typename T>
T* NodeObject(QTreeWidgetItem* node)
{
    // The root carries no ObjectRole, so its data reads as 0 and gives nullptr. Other nodes point
    // at objects owned by working_ or by a script in it, and the pointers are valid only while
    // those objects live.
    return node ? reinterpret_cast<T*>(node->data(0, ObjectRole).value<quintptr>()) : nullptr;
}

}  // namespace

namespace {
// Where the editor's size and place are kept.
constexpr const char* kPlacement = "EditScriptFrm";
// The tree holds a script's name and its commands' descriptions on one line each.
constexpr int kTreeMinimumWidth = 220;
}  // namespace

TEditScriptFrm::TEditScriptFrm(TScriptsList& scripts, QWidget* parent, TStatusConfig* status)
    : QDialog(parent), list_(scripts), status_(status)
{
    setObjectName("EditScriptFrm");
    setWindowTitle("Scripts edition");
    // The dialog edits copies, so the program's list changes only on OK.
    for (int i = 0; i < list_.Count(); ++i) working_.push_back(CopyScript(*list_.Item(i)));

    auto* group = new QGroupBox("Scripts at start", this);
    ScriptsTreeView = new QTreeWidget(group);
    ScriptsTreeView->setObjectName("ScriptsTreeView");
    ScriptsTreeView->setHeaderHidden(true);
    ScriptsTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // A text longer than the tree is scrolled to, never cut.
    ScriptsTreeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ScriptsTreeView->header()->setStretchLastSection(false);
    // The panels are created first with the dialog as parent and moved into panelRoom below.
    BuildPanels();
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(ScriptsTreeView, 1);
    // One panel shows at a time, by the selected node's kind: their room is kept for the largest, so
    // that selecting a node never squeezes the tree.
    auto* panelRoom = new QWidget(group);
    auto* panels = new QVBoxLayout(panelRoom);
    panels->setContentsMargins(0, 0, 0, 0);
    QSize largest;
    for (QWidget* panel : {ScriptPropertyPanel, ScriptSendCommandPropertyPanel, ScriptGetCommandPropertyPanel}) {
        panel->setParent(panelRoom);
        panels->addWidget(panel);
        largest = largest.expandedTo(panel->sizeHint());
    }
    panels->addStretch();
    panelRoom->setMinimumSize(largest);
    ScriptsTreeView->setMinimumWidth(kTreeMinimumWidth);
    groupLayout->addWidget(panelRoom, 1);

    QHBoxLayout* buttons = OkCancelRow(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    Scr_MainItemPopupMenu = new QMenu(this);
    Scr_MainItemPopupMenu->setObjectName("Scr_MainItemPopupMenu");
    Scr_MainItemPopupMenu->addAction("New script", this, &TEditScriptFrm::NewScriptMnuClick);
    Scr_MainItemPopupMenu->addAction("Import a script...", this, [this] {
        // A cancelled file dialog returns an empty name, and nothing is imported.
        QString name = QFileDialog::getOpenFileName(this, QString(), QString(), "ZELTWin script files (*.sca)");
        if (!name.isEmpty()) ImportScript(QStringToFileName(name));
    });
    Scr_ScrItemPopupMenu = new QMenu(this);
    Scr_ScrItemPopupMenu->setObjectName("Scr_ScrItemPopupMenu");
    Scr_ScrItemPopupMenu->addAction("Remove the script", this, &TEditScriptFrm::SupprScriptMnuClick);
    Scr_ScrItemPopupMenu->addAction("Export the script...", this, [this] {
        QFileDialog dialog(this, QString(), QString(), "ZELTWin script files (*.sca)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The suffix is added only when the typed name has none. An empty selection gives an empty
        // file name.
        dialog.setDefaultSuffix("sca");
        if (dialog.exec() == QDialog::Accepted) ExportScript(QStringToFileName(dialog.selectedFiles().value(0)));
    });
    Scr_ScrItemPopupMenu->addSeparator();
    Scr_ScrItemPopupMenu->addAction("Add a SEND command", this, [this] { AddSendCommandMnuClick(false); });
    Scr_ScrItemPopupMenu->addAction("Add a RECEIVE command", this, [this] { AddSendCommandMnuClick(true); });
    Scr_CmdItemPopupMenu = new QMenu(this);
    Scr_CmdItemPopupMenu->setObjectName("Scr_CmdItemPopupMenu");
    Scr_CmdItemPopupMenu->addAction("Suppress", this, &TEditScriptFrm::SupprScriptCommandMnuClick);

    connect(ScriptsTreeView, &QTreeWidget::currentItemChanged, this, &TEditScriptFrm::ScriptsTreeViewChange);
    connect(ScriptsTreeView, &QTreeWidget::customContextMenuRequested, this, &TEditScriptFrm::ShowPopupMenu);
    ConnectEdits();
    FillTree();
    // Fitting comes before the saved placement is loaded, so a size the user gave last time wins
    // over the fitted one.
    FitWindowToContents(this);
    if (status_) status_->LoadControlPlacement(this, kPlacement);
}

void TEditScriptFrm::done(int result)
{
    // Both accept and reject end here, so the placement is saved however the dialog closes.
    if (status_) status_->SaveFormPlacement(this, kPlacement);
    QDialog::done(result);
}

TEditScriptFrm::~TEditScriptFrm() = default;

void TEditScriptFrm::BuildPanels()
{
    ScriptPropertyPanel = new QWidget(this);
    ScriptPropertyPanel->setObjectName("ScriptPropertyPanel");
    ScriptNameEdit = NamedEdit("ScriptNameEdit", ScriptPropertyPanel);
    auto* states = new QGroupBox(ScriptPropertyPanel);
    StateRadioGroup = new QButtonGroup(this);
    auto* statesLayout = new QVBoxLayout(states);
    const char* stateNames[] = {"Active", "Once", "Inactive"};
    // Button ids 0, 1 and 2 are the values written to and read from ScriptActivation.
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(stateNames[i], states);
        StateRadioGroup->addButton(radio, i);
        statesLayout->addWidget(radio);
    }
    SaveTransactionChkBx = NamedCheck("SaveTransactionChkBx", "Record the transaction in a file", ScriptPropertyPanel);
    SaveTransactionFileEdit = NamedEdit("SaveTransactionFileEdit", ScriptPropertyPanel);
    WatchTransactionFileBtn = new QPushButton("Edit...", ScriptPropertyPanel);
    WatchTransactionFileBtn->setObjectName("WatchTransactionFileBtn");
    auto* scriptLayout = new QVBoxLayout(ScriptPropertyPanel);
    scriptLayout->addWidget(new QLabel("Name", ScriptPropertyPanel));
    scriptLayout->addWidget(ScriptNameEdit);
    scriptLayout->addWidget(states);
    scriptLayout->addWidget(SaveTransactionChkBx);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(SaveTransactionFileEdit);
    fileRow->addWidget(WatchTransactionFileBtn);
    scriptLayout->addLayout(fileRow);

    ScriptSendCommandPropertyPanel = new QWidget(this);
    ScriptSendCommandPropertyPanel->setObjectName("ScriptSendCommandPropertyPanel");
    SndCmdEdit = NamedEdit("SndCmdEdit", ScriptSendCommandPropertyPanel);
    AddSTXETBChkBx = NamedCheck("AddSTXETBChkBx", "Add STX and ETB", ScriptSendCommandPropertyPanel);
    AddCheckSumChkBx = NamedCheck("AddCheckSumChkBx", "Add a checksum", ScriptSendCommandPropertyPanel);
    auto* sendLayout = new QVBoxLayout(ScriptSendCommandPropertyPanel);
    sendLayout->addWidget(new QLabel("Command to send", ScriptSendCommandPropertyPanel));
    sendLayout->addWidget(SndCmdEdit);
    sendLayout->addWidget(AddSTXETBChkBx);
    sendLayout->addWidget(AddCheckSumChkBx);

    ScriptGetCommandPropertyPanel = new QWidget(this);
    ScriptGetCommandPropertyPanel->setObjectName("ScriptGetCommandPropertyPanel");
    SndTimeOutEdit = NamedEdit("SndTimeOutEdit", ScriptGetCommandPropertyPanel);
    ETXETBTrameChkBx = NamedCheck("ETXETBTrameChkBx", "Frame with ETX ETX format", ScriptGetCommandPropertyPanel);
    AnalyseChecksumChkBx = NamedCheck("AnalyseChecksumChkBx", "Checksum analysis", ScriptGetCommandPropertyPanel);
    WaitEndOfTimeoutChkBx =
        NamedCheck("WaitEndOfTimeoutChkBx", "Always wait the end of the TimeOut", ScriptGetCommandPropertyPanel);
    auto* getLayout = new QVBoxLayout(ScriptGetCommandPropertyPanel);
    getLayout->addWidget(new QLabel("Timeout (in 1/10 s)", ScriptGetCommandPropertyPanel));
    getLayout->addWidget(SndTimeOutEdit);
    getLayout->addWidget(ETXETBTrameChkBx);
    getLayout->addWidget(AnalyseChecksumChkBx);
    getLayout->addWidget(WaitEndOfTimeoutChkBx);
}

void TEditScriptFrm::ConnectEdits()
{
    connect(ScriptNameEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // filling_ stops ScriptsTreeViewChange's own filling of the edit from writing back into
        // the object. A typed name also becomes the current script node's text.
        if (filling_ || !script_) return;
        script_->Name = QStringToAnsi(text);
        if (QTreeWidgetItem* node = ScriptsTreeView->currentItem(); node && node->data(0, KindRole) == ScriptNode)
            node->setText(0, text);
    });
    connect(StateRadioGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (!filling_ && script_) script_->ScriptActivation = id;
    });
    connect(SaveTransactionChkBx, &QCheckBox::toggled, this, [this](bool on) {
        // Enabling follows the box even while filling, so the file edit and its button grey out
        // together with it.
        SaveTransactionFileEdit->setEnabled(on);
        WatchTransactionFileBtn->setEnabled(on);
        if (!filling_ && script_) script_->SaveTransaction = on;
    });
    connect(SaveTransactionFileEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!filling_ && script_) script_->SaveTransactionFile = QStringToFileName(text);
    });
    connect(WatchTransactionFileBtn, &QPushButton::clicked, this, [this] {
        if (!script_) return;
        // A warning is shown when the transaction file is missing or the shell cannot open it.
        if (!FileExists(script_->TransactionPath()) || !OpenFileWithShell(script_->TransactionPath()))
            ShowWarning("Unable to load the file.");
    });
    connect(SndCmdEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (filling_ || !send_) return;
        send_->Cmd = QStringToAnsi(text);
        // The current node is the send command's own node, whose text is the command's
        // description, so it changes as the command is typed.
        if (QTreeWidgetItem* node = ScriptsTreeView->currentItem())
            node->setText(0, AnsiToQString(send_->GetDescription()));
    });
    connect(AddSTXETBChkBx, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_ && send_) send_->IsSTXETB = on;
    });
    connect(AddCheckSumChkBx, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_ && send_) send_->IsCheckSum = on;
    });
    connect(SndTimeOutEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (filling_ || !receive_) return;
        bool ok = false;
        int value = text.trimmed().toInt(&ok);
        // Text that doesn't parse sets 10. For example, "abc" gives 10, while " 25 " is trimmed
        // and gives 25.
        receive_->TimeOut = ok ? value : 10;
    });
    connect(ETXETBTrameChkBx, &QCheckBox::toggled, this, [this](bool on) {
        AnalyseChecksumChkBx->setEnabled(on);
        // Unticking the frame format also unticks checksum analysis, and that box's own handler
        // then clears AnalyseChecksum when not filling.
        if (!on) AnalyseChecksumChkBx->setChecked(false);
        if (!filling_ && receive_) receive_->ETXETBTrame = on;
    });
    connect(AnalyseChecksumChkBx, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_ && receive_) receive_->AnalyseChecksum = on;
    });
    connect(WaitEndOfTimeoutChkBx, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_ && receive_) receive_->WaitEndOfTimeout = on;
    });
}

QTreeWidgetItem* TEditScriptFrm::AddScriptNode(TScript* script)
{
    // Script nodes hang under root_, each followed by its commands in the script's order.
    auto* node = new QTreeWidgetItem(root_, QStringList(AnsiToQString(script->Name)));
    node->setData(0, KindRole, ScriptNode);
    node->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(script)));
    for (int j = 0; j < script->Count(); ++j) AddCommandNode(node, script->Item(j));
    return node;
}

QTreeWidgetItem* TEditScriptFrm::AddCommandNode(QTreeWidgetItem* parent, TScriptCommand* command)
{
    auto* node = new QTreeWidgetItem(parent, QStringList(AnsiToQString(command->GetDescription())));
    node->setData(0, KindRole, CommandNode);
    node->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(command)));
    return node;
}

void TEditScriptFrm::FillTree()
{
    // Clearing deletes every node, so the object pointers are reset before the tree is rebuilt
    // from working_ and the panels are set for whatever node is then current.
    ScriptsTreeView->clear();
    script_ = nullptr;
    send_ = nullptr;
    receive_ = nullptr;
    root_ = new QTreeWidgetItem(ScriptsTreeView, QStringList("Scripts list"));
    root_->setData(0, KindRole, RootNode);
    for (auto& script : working_) AddScriptNode(script.get());
    root_->setExpanded(true);
    ScriptsTreeViewChange();
}

void TEditScriptFrm::ScriptsTreeViewChange()
{
    // Every panel is hidden and every pointer cleared first. With no node or with the root
    // selected, no panel shows and no edit has an object.
    ScriptPropertyPanel->hide();
    ScriptSendCommandPropertyPanel->hide();
    ScriptGetCommandPropertyPanel->hide();
    script_ = nullptr;
    send_ = nullptr;
    receive_ = nullptr;
    QTreeWidgetItem* node = ScriptsTreeView->currentItem();
    if (!node) return;
    // The handlers in ConnectEdits ignore the widgets' change signals while this is set, so
    // filling them doesn't write the same values back.
    filling_ = true;
    const int kind = node->data(0, KindRole).toInt();
    if (kind == ScriptNode) {
        script_ = NodeObject<TScript>(node);
        ScriptNameEdit->setText(AnsiToQString(script_->Name));
        // A ScriptActivation outside 0..2 has no button, and the radios are then left as they
        // were.
        if (QAbstractButton* state = StateRadioGroup->button(script_->ScriptActivation)) state->setChecked(true);
        SaveTransactionChkBx->setChecked(script_->SaveTransaction);
        SaveTransactionFileEdit->setEnabled(script_->SaveTransaction);
        WatchTransactionFileBtn->setEnabled(script_->SaveTransaction);
        SaveTransactionFileEdit->setText(FileNameToQString(script_->SaveTransactionFile));
        ScriptPropertyPanel->show();
    } else if (kind == CommandNode) {
        // A command node's parent is its script, so script_ is set for commands too, and export
        // works from a command node.
        script_ = NodeObject<TScript>(node->parent());
        auto* command = NodeObject<TScriptCommand>(node);
        // Any type other than CmdSend is treated as a receive command.
        if (command->TypeCmd == TScriptCommand::CmdSend) {
            send_ = static_cast<TScriptSendCommand*>(command);
            SndCmdEdit->setText(AnsiToQString(send_->Cmd));
            AddSTXETBChkBx->setChecked(send_->IsSTXETB);
            AddCheckSumChkBx->setChecked(send_->IsCheckSum);
            ScriptSendCommandPropertyPanel->show();
        } else {
            receive_ = static_cast<TScriptGetCommand*>(command);
            SndTimeOutEdit->setText(QString::number(receive_->TimeOut));
            ETXETBTrameChkBx->setChecked(receive_->ETXETBTrame);
            AnalyseChecksumChkBx->setEnabled(receive_->ETXETBTrame);
            AnalyseChecksumChkBx->setChecked(receive_->AnalyseChecksum);
            WaitEndOfTimeoutChkBx->setChecked(receive_->WaitEndOfTimeout);
            ScriptGetCommandPropertyPanel->show();
        }
    }
    filling_ = false;
}

void TEditScriptFrm::ShowPopupMenu(const QPoint& position)
{
    QTreeWidgetItem* node = ScriptsTreeView->currentItem();
    if (!node) return;
    QMenu* menus[] = {Scr_MainItemPopupMenu, Scr_ScrItemPopupMenu, Scr_CmdItemPopupMenu};
    // Uses the current node, not the one under the cursor, and its kind picks the menu: root,
    // script or command.
    menus[node->data(0, KindRole).toInt()]->popup(ScriptsTreeView->viewport()->mapToGlobal(position));
}

int TEditScriptFrm::ScriptIndex(const TScript* script) const
{
    for (size_t i = 0; i < working_.size(); ++i)
        if (working_[i].get() == script) return int(i);
    return -1;
}

void TEditScriptFrm::NewScriptMnuClick()
{
    auto script = std::make_unique<TScript>();
    // New scripts are numbered by count. With two scripts, the new one is "Script 3".
    script->Name = "Script " + std::to_string(working_.size() + 1);
    working_.push_back(std::move(script));
    // Making the new node current fires ScriptsTreeViewChange, which shows its panel.
    ScriptsTreeView->setCurrentItem(AddScriptNode(working_.back().get()));
}

void TEditScriptFrm::SupprScriptMnuClick()
{
    QTreeWidgetItem* node = ScriptsTreeView->currentItem();
    if (!node || node->data(0, KindRole) != ScriptNode) return;
    // The index is found before the node goes. Deleting the node takes it out of the tree, then
    // erasing it from working_ frees the script and its commands.
    int index = ScriptIndex(NodeObject<TScript>(node));
    delete node;
    if (index >= 0) working_.erase(working_.begin() + index);
    ScriptsTreeViewChange();
}

void TEditScriptFrm::AddSendCommandMnuClick(bool receive)
{
    QTreeWidgetItem* node = ScriptsTreeView->currentItem();
    // Acts only on a script node, where script_ is the selected script.
    if (!script_ || !node || node->data(0, KindRole) != ScriptNode) return;
    std::unique_ptr<TScriptCommand> command;
    if (receive)
        command = std::make_unique<TScriptGetCommand>();
    else
        command = std::make_unique<TScriptSendCommand>();
    // The pointer is kept before the move, since ownership passes to the script.
    TScriptCommand* added = command.get();
    script_->AddCommand(std::move(command));
    AddCommandNode(node, added);
    node->setExpanded(true);
}

void TEditScriptFrm::SupprScriptCommandMnuClick()
{
    QTreeWidgetItem* node = ScriptsTreeView->currentItem();
    if (!node || node->data(0, KindRole) != CommandNode) return;
    auto* script = NodeObject<TScript>(node->parent());
    auto* command = NodeObject<TScriptCommand>(node);
    // The node leaves the tree before its command is extracted from the script.
    delete node;
    for (int j = 0; j < script->Count(); ++j)
        if (script->Item(j) == command) {
            script->Extract(j);  // the returned owner frees it
            break;
        }
    ScriptsTreeViewChange();
}

bool TEditScriptFrm::ExportScript(const std::string& fileName)
{
    // Exports the script of the selected script or command node, and returns false when neither is
    // selected.
    if (!script_) return false;
    DeleteFileIfExists(fileName);
    TIniFile ini{std::filesystem::path(fileName)};
    script_->SaveToIniFile(ini, "Def");
    // Returns false with a warning when the file can't be written.
    if (!ini.UpdateFile()) {
        ShowWarning(TextWithFileName("Unable to write the file ", fileName));
        return false;
    }
    return true;
}

bool TEditScriptFrm::ImportScript(const std::string& fileName)
{
    // A missing file returns false with no message. Otherwise the script is appended and the whole
    // tree is rebuilt, which drops the selection.
    if (!FileExists(fileName)) return false;
    TIniFile ini{std::filesystem::path(fileName)};
    auto script = std::make_unique<TScript>();
    script->LoadFromIniFile(ini, "Def");
    working_.push_back(std::move(script));
    FillTree();
    return true;
}

void TEditScriptFrm::accept()
{
    list_.Clear();
    // Each pointer is moved out and leaves a null behind in working_, hence the clear that
    // follows.
    for (auto& script : working_) list_.Add(std::move(script));
    working_.clear();
    // A failed save warns only when the list has a file name.
    if (!list_.SaveToFile() && !list_.FileName.empty())
        ShowWarning(TextWithFileName("Unable to write the scripts list ", list_.FileName));
    QDialog::accept();
}
