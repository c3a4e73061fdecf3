/*
 * Shows the program's warnings, notices and questions, and converts its text between byte strings
 * and QString. RunPrompt sends each prompt one of three ways. An installed ScopedPromptScript
 * answers from its queue and can record what was asked. A real display gets a QMessageBox.
 * Otherwise the prompt is printed to standard error and the default answer is returned.
 * ChooseOffscreenWithoutDisplay sets the platform that Qt reads when the QApplication is made, so
 * it must run before that. Data-model text is Windows-1252 bytes, converted both ways through one
 * table, while file names go through Qt's file-name encoding.
 */
#include "common/Prompt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

ScopedPromptScript* gScript = nullptr;
// Set only by ChooseOffscreenWithoutDisplay, which tells this choice apart from an offscreen
// platform asked for in the environment.
bool gOffscreenChosen = false;

bool IsSet(const char* name)
{
  const char* value = std::getenv(name);
  // An empty value counts as unset, so "DISPLAY=" does not prevent the offscreen choice.
  return value && *value;
}

QtMessageHandler gQtHandler = nullptr;

// Without a display the offscreen platform warns of what it lacks (a runtime folder, window size hints)
// on standard error, where a scheduled run's log must keep only what the program has to say.
void DropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
      message.startsWith(QLatin1String("This plugin does not support")))
    return;
  // Every other message goes on as before: to the earlier handler, or straight to standard error
  // when there was none.
  if (gQtHandler) gQtHandler(type, context, message);
  else std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Windows-1252 in 0x80-0x9F; 0 marks the five unassigned bytes, shown as their Latin-1 code.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsMessage(PromptKind kind)
{
  return kind == PromptKind::Warning || kind == PromptKind::Info;
}

const char* KindTitle(PromptKind kind)
{
  switch (kind) {
    case PromptKind::Warning: return "Warning";
    case PromptKind::Info: return "Information";
    default: return "Confirm";
  }
}

const char* AnswerName(int answer)
{
  switch (answer) {
    case PromptYes: return "Yes";
    case PromptNo: return "No";
    case PromptCancel: return "Cancel";
    default: return "OK";
  }
}

int ShowOnScreen(PromptKind kind, const QString& text, int defaultAnswer)
{
  // The box is parented to the active window; when there is none, it is a top-level box.
  QMessageBox box(QApplication::activeWindow());
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(QString::fromLatin1(KindTitle(kind)));
  box.setText(text);
  QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
  switch (kind) {
    case PromptKind::Warning:
      box.setIcon(QMessageBox::Warning);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case PromptKind::Info:
      box.setIcon(QMessageBox::Information);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case PromptKind::YesNo:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // Any default other than No selects Yes.
      defaultButton = defaultAnswer == PromptNo ? QMessageBox::No : QMessageBox::Yes;
      break;
    case PromptKind::YesNoCancel:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      defaultButton = defaultAnswer == PromptNo       ? QMessageBox::No
                      : defaultAnswer == PromptCancel ? QMessageBox::Cancel
                                                      : QMessageBox::Yes;
      break;
  }
  box.setDefaultButton(defaultButton);
  // Escape answers Cancel only in the three-button box.
  if (kind == PromptKind::YesNoCancel) box.setEscapeButton(QMessageBox::Cancel);
  // Once its layout is made (setting the icon makes it again).
  WidenForTitle(box);
  switch (box.exec()) {
    case QMessageBox::Yes: return PromptYes;
    case QMessageBox::No: return PromptNo;
    case QMessageBox::Cancel: return PromptCancel;
    // When a box is closed without one of its buttons, messages give OK. Questions give No when No
    // was the default and Cancel otherwise, so a YesNo box with default Yes closed this way
    // returns PromptCancel.
    default: return IsMessage(kind) ? PromptOk : defaultAnswer == PromptNo ? PromptNo : PromptCancel;
  }
}

}  // namespace

int TitleBarWidth(const QString& title)
{
  // Window managers draw titles in a bold face about the size of the application's; the bar holds an
  // icon and three buttons of a line and a half each (32 pixels at least), and some padding.
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // With a 16-pixel font height, a button is max(32, 24 + 8) = 32. A 100-pixel title then needs
  // 100 + 128 + 32 = 260.
  const int button = std::max(32, metrics.height() * 3 / 2 + 8);
  return metrics.horizontalAdvance(title) + 4 * button + 32;
}

void WidenForTitle(QWidget& window)
{
  const int width = TitleBarWidth(window.windowTitle());
  // A message box sets its own fixed size from its layout: the room goes into the layout.
  if (auto* box = qobject_cast<QMessageBox*>(&window)) {
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
      const QMargins margins = grid->contentsMargins();
      // The spacer spans every column in a new bottom row. Its width leaves out the side margins,
      // because the layout adds them back.
      grid->addItem(new QSpacerItem(width - margins.left() - margins.right(), 0, QSizePolicy::Minimum,
                                    QSizePolicy::Fixed),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
    return;
  }
  // A window whose minimum width is already larger is never narrowed.
  window.setMinimumWidth(std::max(window.minimumWidth(), width));
}

int RunPrompt(PromptKind kind, const QString& text, int defaultAnswer)
{
  if (gScript) {
    // Messages take no queued answer: the queue holds the answers to questions only.
    int answer = IsMessage(kind) ? PromptOk : defaultAnswer;
    // An empty queue falls back to the default, so a script need only queue the answers it cares
    // about.
    if (!IsMessage(kind) && !gScript->answers_.empty()) {
      answer = gScript->answers_.front();
      gScript->answers_.pop_front();
    }
    if (gScript->record_)
      gScript->asked_.push_back(PromptRecord{kind, QStringToAnsi(text), text.toUtf8().toStdString(), answer});
    return answer;
  }
  if (PromptHasScreen()) return ShowOnScreen(kind, text, defaultAnswer);
  // Standard error takes UTF-8, as the terminal reads it.
  const QByteArray utf8 = text.toUtf8();
  if (IsMessage(kind)) {
    std::fprintf(stderr, "%s: %s\n", KindTitle(kind), utf8.constData());
  } else {
    // A question shows the answer it takes, for example `Confirm: Replace it? [No]`, and returns
    // that answer without waiting for input.
    std::fprintf(stderr, "%s: %s [%s]\n", KindTitle(kind), utf8.constData(), AnswerName(defaultAnswer));
  }
  // The line is flushed so that it reaches the log before whatever the program does next.
  std::fflush(stderr);
  return defaultAnswer;
}

bool PromptHasScreen()
{
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QString platform = QGuiApplication::platformName();
  // The offscreen and minimal platforms draw nothing, so a box there would wait for a click that
  // cannot come.
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool ChooseOffscreenWithoutDisplay()
{
  // A platform or display already set is left to Qt.
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return false;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  gOffscreenChosen = true;
  gQtHandler = qInstallMessageHandler(DropOffscreenNotices);
  return true;
}

bool OffscreenChosenForNoDisplay()
{
  return gOffscreenChosen;
}

void ShowWarning(const QString& text)
{
  RunPrompt(PromptKind::Warning, text, PromptOk);
}

void ShowInfo(const QString& text)
{
  RunPrompt(PromptKind::Info, text, PromptOk);
}

bool AskYesNo(const QString& text, bool defaultYes)
{
  return RunPrompt(PromptKind::YesNo, text, defaultYes ? PromptYes : PromptNo) == PromptYes;
}

void ShowWarning(const std::string& text) { ShowWarning(AnsiToQString(text)); }
void ShowInfo(const std::string& text) { ShowInfo(AnsiToQString(text)); }
bool AskYesNo(const std::string& text, bool defaultYes) { return AskYesNo(AnsiToQString(text), defaultYes); }

int AskYesNoCancel(const std::string& text, int defaultAnswer)
{
  // Any other default, such as PromptOk, becomes Cancel.
  if (defaultAnswer != PromptYes && defaultAnswer != PromptNo) defaultAnswer = PromptCancel;
  return RunPrompt(PromptKind::YesNoCancel, AnsiToQString(text), defaultAnswer);
}

QString TextWithFileName(const std::string& before, const std::string& name, const std::string& after)
{
  return AnsiToQString(before) + FileNameToQString(name) + AnsiToQString(after);
}

// Scripts nest: each one keeps the script it hides in outer_, and its destructor restores it, so
// scripts must end in reverse order of creation.
ScopedPromptScript::ScopedPromptScript(std::deque<int> answers, bool record)
    : answers_(std::move(answers)), record_(record), outer_(gScript)
{
  gScript = this;
}

ScopedPromptScript::~ScopedPromptScript()
{
  gScript = outer_;
}

std::vector<std::string> ScopedPromptScript::Texts() const
{
  std::vector<std::string> texts;
  for (const auto& r : asked_) texts.push_back(r.text);
  return texts;
}

QString FileNameToQString(const std::string& name)
{
  // decodeName uses the system's file-name encoding instead of the Windows-1252 table, because
  // names come from the file system.
  return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

std::string QStringToFileName(const QString& name)
{
  return QFile::encodeName(name).toStdString();
}

QString AnsiToQString(const std::string& bytes)
{
  QString result;
  result.reserve(static_cast<qsizetype>(bytes.size()));
  for (unsigned char c : bytes) {
    // Bytes below 0x80 and from 0xA0 up are their own code points; only 0x80-0x9F go through the
    // table.
    char16_t u = c;
    if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80]) u = kCp1252High[c - 0x80];
    result.append(QChar(u));
  }
  return result;
}

namespace {

// The length of the well-formed UTF-8 character at `at` (shortest form, no surrogate), 0 when there
// is none.
size_t Utf8CharLength(const std::string& bytes, size_t at)
{
  // A byte past the end reads as 0, which no continuation range accepts, so a sequence cut short
  // by the end gives 0.
  const auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  const unsigned c = byte(at);
  const auto next = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(at + i) >= low && byte(at + i) <= high;
  };
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so they are refused.
  if (c >= 0xC2 && c <= 0xDF) return next(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be at least A0, which rules out overlong forms. After ED it
    // must be at most 9F, which rules out surrogates.
    const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return next(1, low, high) && next(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte must be at least 90, which rules out overlong forms. After F4 it
    // must be at most 8F, which keeps the value within U+10FFFF.
    const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return next(1, low, high) && next(2) && next(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string LogTextUtf8(const std::string& bytes)
{
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    if (const size_t length = Utf8CharLength(bytes, at)) {
      text.append(bytes, at, length);
      at += length;
      continue;
    }
    // A byte that starts no well-formed character is read as Windows-1252. For example, 0xE9
    // before a space becomes the two bytes C3 A9.
    text += AnsiToQString(std::string(1, bytes[at])).toStdString();
    ++at;
  }
  return text;
}

std::string QStringToAnsi(const QString& text)
{
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (QChar qc : text) {
    char16_t u = qc.unicode();
    // Code points that have a byte of their own, including the five table gaps, go out unchanged.
    if (u < 0x80 || (u >= 0xA0 && u < 0x100) || (u >= 0x80 && u < 0xA0 && !kCp1252High[u - 0x80])) {
      result.push_back(static_cast<char>(u));
      continue;
    }
    // A character not in the table becomes '?'. This includes each half of a character outside the
    // basic plane.
    char out = '?';
    for (int i = 0; i < 32; ++i) {
      if (kCp1252High[i] == u) {
        out = static_cast<char>(0x80 + i);
        break;
      }
    }
    result.push_back(out);
  }
  return result;
}
