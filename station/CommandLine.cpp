/*
 * Sorts command-line arguments into kinds and builds two messages from that sorting: the first
 * argument no kind accepts, and a note when a data file and a connection option are both given.
 * Every check goes through ArgumentKind, so adding an option there changes all of them.
 */
#include "station/CommandLine.h"

#include "common/Utils.h"
#include "common/Zelt.h"

const char* const kCommandLineUsage =
    "Usage: zelt [-COM=<port> | -IP=<address> | -USB] [-RUN=<plug-in>] [-CONFIG=<settings file>] [-DEBUG]\n"
    "            [-NOSPLASH] [<data file>]\n"
    "       zelt -ASCII <data file> <folder>\n"
    "       zelt -PAR <data file> <folder>\n";

TArgumentKind ArgumentKind(const std::string& arg)
{
    if (arg.empty()) return TArgumentKind::Unknown;
    // Only NOSPLASH is accepted with a leading '/'. Any other argument not starting with '-'
    // counts as a data file, "/x" included.
    if (UpperCase(arg) == "/NOSPLASH") return TArgumentKind::NoSplash;
    if (arg[0] != '-') return TArgumentKind::DataFile;
    const std::string option = UpperCase(arg.substr(1));
    auto starts = [&option](const char* prefix) { return option.rfind(prefix, 0) == 0; };
    if (option == "DEBUG") return TArgumentKind::Debug;
    // These are prefix tests on the upper-cased option, so "-com=3" and "-USBX" also match. DEBUG,
    // NOSPLASH, ASCII and PAR must match exactly.
    if (starts("COM=")) return TArgumentKind::Com;
    if (starts("IP=")) return TArgumentKind::Ip;
    if (starts("USB")) return TArgumentKind::Usb;
    if (starts("RUN=")) return TArgumentKind::Run;
    if (option == "NOSPLASH") return TArgumentKind::NoSplash;
    // The settings-file option is judged on the raw argument, dash included, by
    // TZELT::IsAlternateFileOption.
    if (TZELT::IsAlternateFileOption(arg)) return TArgumentKind::Config;
    if (option == "ASCII") return TArgumentKind::Ascii;
    if (option == "PAR") return TArgumentKind::Par;
    return TArgumentKind::Unknown;
}

std::string FirstUnknownArgument(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
        if (ArgumentKind(arg) == TArgumentKind::Unknown) return arg.empty() ? std::string("\"\"") : arg;
    return {};
}

// When a kind appears more than once, the last data file and the last connection option are the
// ones named. No message comes back unless both are present.
std::string ConnectionWithDataFile(const std::vector<std::string>& args)
{
    std::string file, connection;
    for (const std::string& arg : args) {
        const TArgumentKind kind = ArgumentKind(arg);
        if (kind == TArgumentKind::DataFile) file = arg;
        if (kind == TArgumentKind::Com || kind == TArgumentKind::Ip || kind == TArgumentKind::Usb) connection = arg;
    }
    if (file.empty() || connection.empty()) return {};
    return "The data file " + file + " and " + connection +
           " were asked together: a data file named on the command line is opened instead of connecting";
}
