/*
 * Command-line front end of the bundle tool. runBundleTool parses the arguments with one
 * QCommandLineParser and answers --help and --version first. It then finds the command in a table
 * and checks the number of file arguments, which options are allowed, which are required and that
 * no output is also its input. Only then does it call the command's run function with the parser
 * and the files. Each run function writes results to the out stream and messages to the err
 * stream, and returns ExitOk, ExitFault or ExitUsage. Files are written through writeOutput (a
 * temporary file renamed into place) or writeNewFile (never replaces a file), and a configuration
 * a command builds is read back with the updater's readers before it is written.
 */
#include "bundletool.h"

#include "bundlecheck.h"
#include "bundletrust.h"
#include "configwriter.h"
#include "filesafety.h"
#include "reportformat.h"
#include "settingslist.h"
#include "smallfile.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

// The option names serve both to declare the options and to check which command may take them.
// misuseOf checks only the names in kAllOptions, so an option declared in CommandLine but left out
// of this list would pass with any command.
const QString kJson = QStringLiteral("json");
const QString kDevice = QStringLiteral("device");
const QString kWireless = QStringLiteral("wireless");
const QString kPartNumber = QStringLiteral("part-number");
const QString kAcceptedByTarget = QStringLiteral("accepted-by-target");
const QString kHeader = QStringLiteral("header");
const QString kKey = QStringLiteral("key");
const QString kTrustedKey = QStringLiteral("trusted-key");
const QString kRequireSignature = QStringLiteral("require-signature");
const QStringList kAllOptions
    = { kJson, kDevice, kWireless, kPartNumber, kAcceptedByTarget, kHeader, kKey, kTrustedKey, kRequireSignature };

// The two devices every command writes to: out for results, err for messages. They are references,
// so the caller of runBundleTool chooses them.
struct Streams
{
    QIODevice &out;
    QIODevice &err;
};

// Encodes as UTF-8 before writing, so non-ASCII paths and reasons reach the device as UTF-8 bytes.
void say(QIODevice &device, const QString &text)
{
    device.write(text.toUtf8());
}

// Adds the tool's name in front and ends the line, then hands exit back, so a caller can complain
// and return in one statement.
int complain(Streams &io, const QString &text, int exit)
{
    say(io.err, QStringLiteral("ais-bundle: ") + text + QLatin1Char('\n'));
    return exit;
}

// misused puts this after the problem and before the usage lines.
QString tryHelp()
{
    return QStringLiteral(" (ais-bundle --help lists the commands)");
}

// How each command is called, for standard error after a misuse.
const char *const kSynopses[][2] = {
    { "check",
      "check DIR [--device VERSION] [--wireless VERSION] [--json] [--trusted-key FILE]... "
      "[--require-signature]" },
    { "manifest", "manifest DIR" },
    { "keygen", "keygen PREFIX" },
    { "sign", "sign DIR --key FILE" },
    { "make-cfg", "make-cfg SETTINGS.txt OUT.cfg --part-number N [--accepted-by-target]" },
    { "show-cfg", "show-cfg FILE.cfg" },
    { "protect", "protect IN OUT --header TEXT" },
    { "unprotect", "unprotect IN OUT" },
};

// The named command's line, or every command's when it is none of them.
QString usageOf(const QString &commandName)
{
    QStringList lines;
    // Scans the table once. A matching name returns its single line at once; otherwise every
    // synopsis is gathered, so an unknown or empty name gets the full list. For "sign" the result
    // is "Usage: ais-bundle sign DIR --key FILE\n".
    for (const auto &[name, synopsis] : kSynopses) {
        if (commandName == QLatin1String(name))
            return QStringLiteral("Usage: ais-bundle %1\n").arg(QLatin1String(synopsis));
        lines << QStringLiteral("ais-bundle ") + QLatin1String(synopsis);
    }
    lines << QStringLiteral("ais-bundle --help | --version");
    // The later lines are indented seven spaces, the width of "Usage: ", so every synopsis lines
    // up under the first.
    return QStringLiteral("Usage: ") + lines.join(QStringLiteral("\n       ")) + QLatin1Char('\n');
}

// A call that is not how the tool is called: the problem, then the usage.
int misused(Streams &io, const QString &problem, const QString &commandName = QString())
{
    // Always returns ExitUsage. A known commandName narrows the usage to that command's line; an
    // empty one lists them all.
    say(io.err, QStringLiteral("ais-bundle: ") + problem + tryHelp() + QLatin1Char('\n') + usageOf(commandName));
    return ExitUsage;
}

// The updater's readers take std::string paths and values, so paths and option texts are converted
// here.
std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

struct CommandLine
{
    // Every option is declared for every command, since the parser holds one set. Which command
    // may use which is checked afterwards by misuseOf against the Command table.
    CommandLine()
    {
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption({ kJson, QStringLiteral("check: print the report as JSON.") });
        parser.addOption(
            { kDevice, QStringLiteral("check: the modem's answer to \"appver\"."), QStringLiteral("VERSION") });
        parser.addOption(
            { kWireless, QStringLiteral("check: the wireless module's firmware version."), QStringLiteral("VERSION") });
        parser.addOption({ kPartNumber, QStringLiteral("make-cfg: the modem part number the file is made for."),
                           QStringLiteral("N") });
        parser.addOption({ kAcceptedByTarget,
                           QStringLiteral("make-cfg: the updater the bundle is for is set up to accept the part "
                                          "number, though this one is not.") });
        parser.addOption(
            { kHeader, QStringLiteral("protect: the header line of the protected file."), QStringLiteral("TEXT") });
        parser.addOption({ kTrustedKey,
                           QStringLiteral("check: a public key file whose signature of the manifest is trusted; "
                                          "may be given more than once."),
                           QStringLiteral("FILE") });
        parser.addOption(
            { kRequireSignature,
              QStringLiteral("check: an unsigned bundle, or one signed by an untrusted key, is a fault.") });
        parser.addOption({ kKey, QStringLiteral("sign: the secret key file."), QStringLiteral("FILE") });
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command and its files."),
                                     QStringLiteral("COMMAND ARGUMENTS..."));
    }

    QCommandLineParser parser;
};

// What a run function gets: the parsed options and the file arguments that follow the command
// name. The parser is held by reference; it lives in runBundleTool's CommandLine until the command
// returns.
struct Call
{
    const QCommandLineParser &parser;
    QStringList files;
};

// One row of the command table. fileCount is the exact number of file arguments, options lists
// every option the command may take, and required lists those it must be given.
struct Command
{
    const char *name;
    int fileCount;
    QStringList options; // the value and flag options it takes
    QStringList required;
    int (*run)(const Call &call, Streams &io);
};

QString helpText(const QCommandLineParser &parser)
{
    // Keeps the parser's own help only from "Options:" onward. Its generic usage line gives way to
    // the command list written here.
    const QString options = parser.helpText();
    return QStringLiteral("Usage: ais-bundle COMMAND [options] ARGUMENTS\n"
                          "Checks and prepares an update bundle for the AIS updater.\n"
                          "\n"
                          "Commands:\n"
                          "  check DIR [--device VERSION] [--wireless VERSION] [--json]\n"
                          "      Reads DIR/UpdateFiles/ as the updater does and tells, kind by kind,\n"
                          "      which file it would use or why it would stop, and what it would send.\n"
                          "      With UpdateFiles/MANIFEST.sha256 there, every file is checked\n"
                          "      against it and its signature (MANIFEST.sha256.sig) is verified:\n"
                          "      [--trusted-key FILE]... [--require-signature]\n"
                          "      Exit status 0: no bundle fault; 1: a bundle fault; 2: usage error.\n"
                          "  manifest DIR\n"
                          "      Writes DIR/UpdateFiles/MANIFEST.sha256: the SHA-256 of every file\n"
                          "      under DIR/UpdateFiles/, as sha256sum writes it, sorted by path.\n"
                          "  keygen PREFIX\n"
                          "      Writes a new signing key pair: PREFIX.pub, the public key to give\n"
                          "      the updaters, and PREFIX.key, the secret key, readable by its owner\n"
                          "      only. An existing file is never overwritten.\n"
                          "  sign DIR --key FILE\n"
                          "      Writes DIR/UpdateFiles/MANIFEST.sha256.sig, the signature of the\n"
                          "      manifest by the secret key FILE, once the files are as listed.\n"
                          "  make-cfg SETTINGS.txt OUT.cfg --part-number N [--accepted-by-target]\n"
                          "      Writes a scrambled, checksummed modem configuration from a list of\n"
                          "      settings, one a line: NAME|KIND|PARAM1|PARAM2|FLAG|VALUE. A part\n"
                          "      number this updater does not accept is refused unless the updater\n"
                          "      the bundle is for is set up for it (--accepted-by-target).\n"
                          "  show-cfg FILE.cfg\n"
                          "      Prints a modem configuration's settings as that list.\n"
                          "  protect IN OUT --header TEXT\n"
                          "      Writes a wireless configuration file in its protected form.\n"
                          "  unprotect IN OUT\n"
                          "      Writes back the configuration text a protected file carries.\n"
                          "\n"
                          "The key and the accepted part numbers are the updater's own settings\n"
                          "(modem/configFileKey, modem/partNumbers); neither that key nor a secret\n"
                          "signing key is ever printed.\n"
                          "An output file is written whole or not at all, and never over its input.\n"
                          "Exit status: 0 done, 1 bad input or a bundle fault (nothing written)\n"
                          "or a standard output that cannot be written, 2 usage error (an output\n"
                          "file that is its input, and a key file that exists, included).\n"
                          "\n")
        + options.mid(options.indexOf(QStringLiteral("Options:")));
}

// Only regular files, and only as much as the updater would read: a FIFO or a
// huge file must not hold the tool.
std::optional<QByteArray> readInput(const QString &path, QString &problem)
{
    // Each SmallFileProblem becomes a message naming the path, and only None yields bytes. The
    // bytes are moved out, since the SmallFile is not used again.
    SmallFile file = readSmallFile(path);
    switch (file.problem) {
    case SmallFileProblem::None:
        return std::move(file.bytes);
    case SmallFileProblem::Missing:
        problem = QStringLiteral("%1 does not exist").arg(path);
        break;
    case SmallFileProblem::NotPlain:
        problem = QStringLiteral("%1 is not a plain file").arg(path);
        break;
    case SmallFileProblem::Unreadable:
        problem = QStringLiteral("cannot read %1: %2").arg(path, file.error);
        break;
    case SmallFileProblem::TooLarge:
        problem = QStringLiteral("%1 is larger than 1 MiB, more than the updater reads").arg(path);
        break;
    }
    return std::nullopt;
}

// Who may read an output file once it has its name.
enum class OutputReaders {
    Anyone, // as the umask allows
    OwnerOnly, // clear text with the network's keys, as the updater's prepared file
};

bool openOutput(QSaveFile &file, OutputReaders readers)
{
    // QSaveFile writes to a temporary file beside the path, so a false result here leaves the
    // output untouched.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set on the temporary file before a byte is in it; the rename keeps it.
    return readers == OutputReaders::Anyone || filesafety::keepToOwner(file);
}

// Written to a temporary file beside the output and renamed over it: a failure
// at any point leaves the output as it was.
bool writeOutput(const QString &path, const QByteArray &bytes, QString &problem,
                 OutputReaders readers = OutputReaders::Anyone)
{
    // The three steps short-circuit: a failed open, a short write or a failed commit all end at
    // the message with QSaveFile's errorString. Without a commit the QSaveFile discards its
    // temporary file when destroyed.
    QSaveFile file(path);
    if (openOutput(file, readers) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    problem = QStringLiteral("cannot write %1: %2; nothing written").arg(path, file.errorString());
    return false;
}

// A file's bytes in a scratch folder, for the updater's readers to try.
QString scratchFile(const QTemporaryDir &scratch, const QByteArray &bytes)
{
    // The file always has the fixed name "written" inside the scratch folder. An invalid folder,
    // or a failed or short write, gives an empty string in place of a path. The QFile closes when
    // the function returns, so the bytes are on disk before a reader opens the path.
    const QString path = scratch.filePath(QStringLiteral("written"));
    QFile file(path);
    if (!scratch.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The outcome of readCfgBack; both fields stay false when the written bytes do not load.
struct CfgReadBack
{
    bool same = false; // the reader gives the part number and the settings back
    bool accepted = false; // the reader accepts the part number
};

// The written file as the updater's reader takes it, with the part numbers the
// updater accepts here.
CfgReadBack readCfgBack(const QByteArray &bytes, const std::string &partNumber,
                        const std::vector<ModemSetting> &settings, const ConfigFileKey &key)
{
    // The scratch folder lives until this function returns, so the file is there while the reader
    // loads it and is removed with the folder afterwards.
    const QTemporaryDir scratch;
    // The reader gets this updater's accepted part numbers, so accepted says whether this updater
    // would take the file.
    ModemConfiguration reader(key, acceptedModemPartNumbers());
    if (!reader.load(utf8(scratchFile(scratch, bytes))))
        return {};
    const bool accepted = reader.partNumberAccepted();
    // When the part number is accepted, reader.partNumber is not compared with the one asked for;
    // otherwise the two texts must be equal. The settings are compared through their list text,
    // the form show-cfg prints.
    const bool samePartNumber = accepted || reader.partNumber == partNumber;
    return { samePartNumber && settingsListText(reader.settings) == settingsListText(settings), accepted };
}

// True only when the protected file reads back without rejection and both header and body equal,
// byte for byte, what was protected. The reader is built with no accepted part numbers; only its
// protected-text reading is used.
bool wirelessReadsBack(const QByteArray &bytes, const std::string &header, const std::string &body,
                       const ConfigFileKey &key)
{
    const QTemporaryDir scratch;
    const ProtectedWirelessText text
        = ModemConfiguration(key, {}).readProtectedWirelessConfig(utf8(scratchFile(scratch, bytes)));
    return text.rejection == ConfigRejection::None && text.header == header && text.body == body;
}

// One err line per problem, as "FILE:LINE: " plus the prefix and the reason. The prefix is
// "warning: " for warnings and empty for errors.
void reportListProblems(Streams &io, const QString &file, const QList<SettingsListProblem> &problems,
                        const QString &prefix)
{
    for (const SettingsListProblem &problem : problems)
        say(io.err,
            QStringLiteral("ais-bundle: %1:%2: %3%4\n").arg(file).arg(problem.line).arg(prefix, problem.reason));
}

// The accepted part numbers joined with ", ", for messages.
QString acceptedList()
{
    QStringList numbers;
    for (const std::string &number : acceptedModemPartNumbers())
        numbers.append(QString::fromStdString(number));
    return numbers.join(QStringLiteral(", "));
}

// An empty result means the part number may be written. An empty part number is refused before the
// field rules are asked.
QString partNumberProblem(const std::string &partNumber)
{
    if (partNumber.empty())
        return QStringLiteral("the part number is empty");
    const CfgFieldProblem problem = cfgFieldProblem(partNumber);
    if (problem == CfgFieldProblem::None)
        return QString();
    return QStringLiteral("the part number %1").arg(QLatin1String(cfgFieldProblemText(problem)));
}

// Usage problems (not a folder, a --device the updater would not take, an unusable --trusted-key)
// return ExitUsage before the bundle is read. After that the report alone decides: ExitFault when
// it holds any fault. Unlike manifest and sign, check does not require an UpdateFiles folder
// itself.
int runCheck(const Call &call, Streams &io)
{
    const QString dir = call.files.at(0);
    if (!QFileInfo(dir).isDir())
        return complain(io, QStringLiteral("%1 is not a folder").arg(dir), ExitUsage);
    CheckOptions options;
    if (call.parser.isSet(kDevice)) {
        options.deviceVersion = call.parser.value(kDevice);
        // Per the message, a version is taken only when it starts with 1402 or 1502 or is NOAPP,
        // as modemFamilyOf decides.
        if (!modemFamilyOf(*options.deviceVersion).identified)
            return complain(io,
                            QStringLiteral("--device %1: a modem answers with a version starting 1402 or 1502, or "
                                           "NOAPP; the updater would not take this one for the transceiver")
                                .arg(*options.deviceVersion),
                            ExitUsage);
    }
    if (call.parser.isSet(kWireless))
        options.wirelessVersion = call.parser.value(kWireless);
    // Reads each --trusted-key in turn; the first that cannot be read stops the command before any
    // report is made.
    for (const QString &file : call.parser.values(kTrustedKey)) {
        const KeyReading key = readPublicKeyFile(file);
        if (!key.problem.isEmpty())
            return complain(io, QStringLiteral("--trusted-key %1 %2").arg(file, key.problem), ExitUsage);
        options.trustedKeys.append(key.bytes);
    }
    options.requireSignature = call.parser.isSet(kRequireSignature);
    const BundleReport report = checkBundle(dir, options);
    // Both forms go to out, and the exit status is the same for either.
    if (call.parser.isSet(kJson))
        io.out.write(QJsonDocument(reportJson(report)).toJson());
    else
        say(io.out, reportText(report));
    return report.ok() ? ExitOk : ExitFault;
}

// The order is part number, input file, settings list, building, reading back, acceptance,
// writing. Every failure before the write leaves nothing written and returns ExitFault.
int runMakeCfg(const Call &call, Streams &io)
{
    const QString input = call.files.at(0);
    const QString output = call.files.at(1);
    // The table makes --part-number required, so it is always set here, though it may be given as
    // an empty value; partNumberProblem refuses that.
    const std::string partNumber = utf8(call.parser.value(kPartNumber));
    QString problem = partNumberProblem(partNumber);
    if (!problem.isEmpty())
        return complain(io, problem + QStringLiteral("; nothing written"), ExitFault);
    const std::optional<QByteArray> text = readInput(input, problem);
    if (!text)
        return complain(io, problem, ExitFault);
    const SettingsListReading reading = readSettingsList(*text);
    // Warnings are printed and ignored; errors are printed as well, and then stop the command.
    reportListProblems(io, input, reading.warnings, QStringLiteral("warning: "));
    reportListProblems(io, input, reading.errors, QString());
    if (!reading.errors.isEmpty())
        return complain(io, QStringLiteral("nothing written to %1").arg(output), ExitFault);
    const ConfigFileKey key = configFileKey();
    const QByteArray bytes = cfgFileBytes(partNumber, reading.settings, key);
    // The bytes are loaded with the updater's own reader before any write, so a file that would
    // load differently is never written.
    const CfgReadBack readBack = readCfgBack(bytes, partNumber, reading.settings, key);
    if (!readBack.same)
        return complain(io, QStringLiteral("the file would not read back as written; nothing written"), ExitFault);
    // A part number this updater refuses is written only with --accepted-by-target, and then with
    // a warning on err.
    if (!readBack.accepted && !call.parser.isSet(kAcceptedByTarget))
        return complain(io,
                        QStringLiteral("this updater accepts only part numbers %1 and would refuse a file for %2; "
                                       "nothing written (--accepted-by-target writes it for an updater set up "
                                       "for that part number)")
                            .arg(acceptedList(), QString::fromStdString(partNumber)),
                        ExitFault);
    if (!readBack.accepted)
        say(io.err,
            QStringLiteral("ais-bundle: warning: this updater accepts only part numbers %1 and would refuse "
                           "the file\n")
                .arg(acceptedList()));
    if (!writeOutput(output, bytes, problem))
        return complain(io, problem, ExitFault);
    // The count is of the settings as parsed from the input list.
    say(io.out,
        QStringLiteral("%1: %2 settings for part number %3\n")
            .arg(output)
            .arg(reading.settings.size())
            .arg(QString::fromStdString(partNumber)));
    return ExitOk;
}

// Loads the file with the updater's key and accepted part numbers, and a load failure names the
// rejection. A file that loads but whose part number is not accepted is still shown, marked NOT
// accepted.
int runShowCfg(const Call &call, Streams &io)
{
    const QString path = call.files.at(0);
    ModemConfiguration config(configFileKey(), acceptedModemPartNumbers());
    if (!config.load(utf8(path)))
        return complain(io,
                        QStringLiteral("%1 is not a modem configuration the updater would load (%2)")
                            .arg(path, QLatin1String(rejectionText(config.rejection()))),
                        ExitFault);
    const QString acceptance = config.partNumberAccepted()
        ? QStringLiteral("accepted")
        : QStringLiteral("NOT accepted, this updater accepts %1").arg(acceptedList());
    // statedPartNumber loads the file again to give the part number exactly as the file states it.
    say(io.out,
        QStringLiteral("# %1\n# part number %2, %3\n").arg(path, statedPartNumber(path, configFileKey()), acceptance));
    // The settings follow the fields remark, in the list form that make-cfg reads.
    io.out.write(settingsListFieldsRemark() + '\n' + settingsListText(config.settings));
    return ExitOk;
}

// The body is the input's bytes as they are, with nothing changed. It is checked with the header,
// refused when empty, protected, read back, and only then written.
int runProtect(const Call &call, Streams &io)
{
    const QString input = call.files.at(0);
    const QString output = call.files.at(1);
    QString problem;
    const std::optional<QByteArray> text = readInput(input, problem);
    if (!text)
        return complain(io, problem, ExitFault);
    const std::string header = utf8(call.parser.value(kHeader));
    const std::string body = text->toStdString();
    const WirelessTextProblem textProblem = wirelessTextProblem(header, body);
    if (textProblem != WirelessTextProblem::None)
        return complain(io, QLatin1String(wirelessTextProblemText(textProblem)) + QStringLiteral("; nothing written"),
                        ExitFault);
    if (body.empty())
        return complain(io, QStringLiteral("%1 is empty: the module would be sent an empty file").arg(input),
                        ExitFault);
    // Only a warning: per the message the updater sends every LF as CR LF, so a line ending "\r\n"
    // reaches the module as "\r\r\n".
    if (text->contains("\r\n"))
        say(io.err,
            QStringLiteral("ais-bundle: warning: %1 has CR LF line ends; they are kept, and as the updater "
                           "sends every LF as CR LF the module receives CR CR LF\n")
                .arg(input));
    const ConfigFileKey key = configFileKey();
    const QByteArray bytes = protectedWirelessFileBytes(header, body, key);
    if (!wirelessReadsBack(bytes, header, body, key))
        return complain(io, QStringLiteral("the file would not read back as written; nothing written"), ExitFault);
    if (!writeOutput(output, bytes, problem))
        return complain(io, problem, ExitFault);
    // Reports the length of the configuration text, not the size of the protected file.
    say(io.out, QStringLiteral("%1: %2 bytes of configuration text, protected\n").arg(output).arg(body.size()));
    return ExitOk;
}

// Reads the protected file straight from its path rather than through readInput. Per the message,
// a rejected file would be sent as it is, so unprotecting it is a fault.
int runUnprotect(const Call &call, Streams &io)
{
    const QString input = call.files.at(0);
    const QString output = call.files.at(1);
    const ProtectedWirelessText text = ModemConfiguration(configFileKey(), {}).readProtectedWirelessConfig(utf8(input));
    if (text.rejection != ConfigRejection::None)
        return complain(io,
                        QStringLiteral("%1 is not a valid protected file (%2): the updater would send it as it is")
                            .arg(input, QLatin1String(rejectionText(text.rejection))),
                        ExitFault);
    QString problem;
    const QByteArray body = QByteArray::fromStdString(text.body);
    // The clear text is written owner-only, like the updater's prepared file; OutputReaders says
    // it carries the network's keys.
    if (!writeOutput(output, body, problem, OutputReaders::OwnerOnly))
        return complain(io, problem, ExitFault);
    say(io.out,
        QStringLiteral("%1: %2 bytes of configuration text; header: %3\n")
            .arg(output)
            .arg(body.size())
            .arg(QString::fromStdString(text.header)));
    return ExitOk;
}

// The bundle's UpdateFiles folder inside dir.
QString updateFilesOf(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("UpdateFiles"));
}

// A file directly inside UpdateFiles, such as the manifest or its signature.
QString manifestPathOf(const QString &dir, const char *name)
{
    return QDir(updateFilesOf(dir)).filePath(QLatin1String(name));
}

// Whether dir is a bundle folder a command can work in; exit is set when not.
bool bundleFolder(const QString &dir, Streams &io, int &exit)
{
    if (!QFileInfo(dir).isDir()) {
        exit = complain(io, QStringLiteral("%1 is not a folder").arg(dir), ExitUsage);
        return false;
    }
    // A dir that is not a folder is a usage error (2); a folder without UpdateFiles is a fault
    // (1), so the caller's exit differs between the two.
    if (!QFileInfo(updateFilesOf(dir)).isDir()) {
        exit
            = complain(io, QStringLiteral("there is no UpdateFiles folder in %1; nothing written").arg(dir), ExitFault);
        return false;
    }
    return true;
}

// A secret signing key in the bundle would be shipped with it: the manifest
// is not written, nor signed, while one is there. exit is set when one is.
bool holdsSecretKey(const QString &dir, Streams &io, const QString &nothingDone, int &exit)
{
    // Every secret key found gets its own err line before the single closing message. When none is
    // found it returns false and leaves exit as it was.
    const QStringList secrets = secretKeysAmong(updateFilesOf(dir));
    for (const QString &file : secrets)
        say(io.err, QStringLiteral("ais-bundle: ") + secretKeyFaultText(file) + QLatin1Char('\n'));
    if (secrets.isEmpty())
        return false;
    exit = complain(io, nothingDone, ExitFault);
    return true;
}

void reportManifestFaults(Streams &io, const QList<ManifestFault> &faults)
{
    for (const ManifestFault &fault : faults)
        say(io.err, QStringLiteral("ais-bundle: UpdateFiles/%1\n").arg(manifestFaultText(fault)));
}

// Stops at a missing folder, a secret key inside the bundle or any fault while listing, and writes
// no manifest in those cases.
int runManifest(const Call &call, Streams &io)
{
    const QString dir = call.files.at(0);
    int exit = ExitOk;
    if (!bundleFolder(dir, io, exit) || holdsSecretKey(dir, io, QStringLiteral("no manifest written"), exit))
        return exit;
    const ManifestWriting writing = writeManifestText(updateFilesOf(dir));
    reportManifestFaults(io, writing.faults);
    if (!writing.faults.isEmpty())
        return complain(io, QStringLiteral("no manifest written"), ExitFault);
    const QString output = manifestPathOf(dir, ManifestName);
    QString problem;
    // The earlier manifest is read only to tell whether the new one differs. Its problem is thrown
    // away, and a missing one gives nullopt, which compares unequal to any bytes.
    const std::optional<QByteArray> earlier = readInput(output, problem);
    problem.clear();
    if (!writeOutput(output, writing.bytes, problem))
        return complain(io, problem, ExitFault);
    say(io.out, QStringLiteral("%1: %2 files\n").arg(output).arg(writing.fileCount));
    // Warns only when a signature file exists and the bytes changed; a manifest written again with
    // the same bytes leaves the signature without a word.
    if (QFileInfo::exists(manifestPathOf(dir, ManifestSignatureName)) && earlier != writing.bytes)
        say(io.err,
            QStringLiteral("ais-bundle: warning: the manifest changed, so %1 no longer verifies: sign it again\n")
                .arg(QLatin1String(ManifestSignatureName)));
    return ExitOk;
}

// A key file is written under a temporary name, owner-only from its first
// byte, and then given its name only if nothing has that name: an existing
// file, or one made meanwhile, is never replaced.
bool writeNewFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions, QString &problem)
{
    // QTemporaryFile fills in the XXXXXX to make a unique name beside the target, so the rename
    // stays within one folder. A key whose permissions leave out group and other read is kept to
    // its owner before its first byte; setPermissions then gives the final mode. QFile::rename
    // refuses a name that exists, which keeps an existing file. On any failure the temporary file
    // is removed with the object.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    const bool ownerOnly = !(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    if (file.open() && (!ownerOnly || filesafety::keepToOwner(file)) && file.write(bytes) == bytes.size()
        && file.flush() && file.setPermissions(permissions) && file.rename(path)) {
        // Renamed, the file would otherwise go when the object does.
        file.setAutoRemove(false);
        return true;
    }
    problem = QStringLiteral("cannot write %1: %2; nothing written").arg(path, file.errorString());
    return false;
}

// Also counts a symbolic link whose target is missing, which QFileInfo::exists alone would not, so
// such a link still stops keygen.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Both names are checked before a key is made. The secret file is written first, then the public
// one; if the public one fails, the secret just written is removed, so a failed run leaves
// neither.
int runKeygen(const Call &call, Streams &io)
{
    const QString publicPath = call.files.at(0) + QStringLiteral(".pub");
    const QString secretPath = call.files.at(0) + QStringLiteral(".key");
    for (const QString &path : { secretPath, publicPath }) {
        if (exists(path))
            return complain(
                io, QStringLiteral("%1 already exists: a key file is never overwritten; nothing written").arg(path),
                ExitUsage);
    }
    KeyPair pair = generateKeyPair();
    // An empty secret key means no pair was made; per the message, there was no source of
    // randomness.
    if (pair.secretKey.isEmpty())
        return complain(io, QStringLiteral("no key could be made (no source of randomness); nothing written"),
                        ExitFault);
    QByteArray secretText = secretKeyFileText(pair.secretKey);
    // The raw secret is wiped once its text exists, and the text is wiped right after the write,
    // whether or not it succeeded.
    wipeSecret(pair.secretKey);
    QString problem;
    const bool secretWritten
        = writeNewFile(secretPath, secretText, QFileDevice::ReadOwner | QFileDevice::WriteOwner, problem);
    wipeSecret(secretText);
    if (!secretWritten)
        return complain(io, problem, ExitFault);
    const QFileDevice::Permissions anyoneReads
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!writeNewFile(publicPath, publicKeyFileText(pair.publicKey), anyoneReads, problem)) {
        QFile::remove(secretPath);
        return complain(io, problem, ExitFault);
    }
    say(io.out,
        QStringLiteral("%1: public key %2, for the updaters to trust\n"
                       "%3: secret key, readable by its owner only; keep it private and never ship it\n")
            .arg(publicPath, keyFingerprint(pair.publicKey), secretPath));
    return ExitOk;
}

// The secret key from its file; empty with the message said.
QByteArray secretKeyFrom(const QString &path, Streams &io)
{
    // Returns an empty key on any problem, after saying it on err: a missing file, an unreadable
    // one or one that does not parse. runSign takes an empty key as failure and adds nothing.
    const SmallText text = readKeyOrSignatureFile(path);
    QString problem = !text.present ? QStringLiteral("does not exist") : text.problem;
    KeyReading key;
    if (problem.isEmpty()) {
        key = parseSecretKey(text.bytes);
        problem = key.problem;
    }
    QByteArray bytes = text.bytes;
    wipeSecret(bytes);
    if (!problem.isEmpty())
        complain(io, QStringLiteral("--key %1 %2; nothing signed").arg(path, problem), ExitFault);
    return key.bytes;
}

// The order is folder, no secret key inside, manifest present and matching the files, key file,
// signature, write. The secret key file is opened only after the bundle passes.
int runSign(const Call &call, Streams &io)
{
    const QString dir = call.files.at(0);
    int exit = ExitOk;
    if (!bundleFolder(dir, io, exit) || holdsSecretKey(dir, io, QStringLiteral("nothing signed"), exit))
        return exit;
    const ManifestCheck manifest = checkManifest(updateFilesOf(dir));
    if (!manifest.present)
        return complain(io, QStringLiteral("there is no manifest to sign (ais-bundle manifest %1 writes it)").arg(dir),
                        ExitFault);
    reportManifestFaults(io, manifest.faults);
    if (!manifest.ok())
        return complain(io,
                        QStringLiteral("the files are not as the manifest lists them; nothing signed (ais-bundle "
                                       "manifest %1 writes it anew)")
                            .arg(dir),
                        ExitFault);
    QByteArray secretKey = secretKeyFrom(call.parser.value(kKey), io);
    if (secretKey.isEmpty())
        return ExitFault;
    // The last kPublicKeyBytes bytes of the secret key are read as its public half, and the
    // fingerprint is taken from them.
    const QString fingerprint = keyFingerprint(secretKey.mid(kSecretKeyBytes - kPublicKeyBytes));
    const QByteArray signature = signatureFileText(manifest.manifestBytes, secretKey);
    // The key is wiped before the write, whatever happens next.
    wipeSecret(secretKey);
    const QString output = manifestPathOf(dir, ManifestSignatureName);
    QString problem;
    if (signature.isEmpty() || !writeOutput(output, signature, problem))
        return complain(io, signature.isEmpty() ? QStringLiteral("the manifest could not be signed") : problem,
                        ExitFault);
    say(io.out, QStringLiteral("%1: signed by the key %2\n").arg(output, fingerprint));
    return ExitOk;
}

// The table is static, so the returned pointer stays valid for the whole run. Its names must match
// kSynopses and helpText by hand.
const Command *commandNamed(const QString &name)
{
    static const Command commands[] = {
        { "check", 1, { kJson, kDevice, kWireless, kTrustedKey, kRequireSignature }, {}, runCheck },
        { "manifest", 1, {}, {}, runManifest },
        { "keygen", 1, {}, {}, runKeygen },
        { "sign", 1, { kKey }, { kKey }, runSign },
        { "make-cfg", 2, { kPartNumber, kAcceptedByTarget }, { kPartNumber }, runMakeCfg },
        { "show-cfg", 1, {}, {}, runShowCfg },
        { "protect", 2, { kHeader }, { kHeader }, runProtect },
        { "unprotect", 2, {}, {}, runUnprotect },
    };
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// Checks in this order: file count, options the command does not take, missing required ones. For
// example, "sign DIR" alone gives "sign needs --key", and "check a b" gives "check takes 1 file
// arguments, not 2".
QString misuseOf(const Command &command, const QCommandLineParser &parser, int fileCount)
{
    const QString name = QLatin1String(command.name);
    if (fileCount != command.fileCount)
        return QStringLiteral("%1 takes %2 file arguments, not %3").arg(name).arg(command.fileCount).arg(fileCount);
    for (const QString &option : kAllOptions) {
        if (parser.isSet(option) && !command.options.contains(option))
            return QStringLiteral("--%1 is not an option of %2").arg(option, name);
    }
    for (const QString &option : command.required) {
        if (!parser.isSet(option))
            return QStringLiteral("%1 needs --%2").arg(name, option);
    }
    return QString();
}

// One file under two names ("./a.txt", a symbolic or a hard link) counts as
// one: writing the output would replace the input.
bool sameFile(const QString &first, const QString &second)
{
    return filesafety::sameFile(first, second);
}

// The commands with two files read the first and write the second.
QString outputOverInput(const Command &command, const QStringList &files)
{
    // Only commands with two files are checked; a single argument such as keygen's PREFIX never
    // is.
    if (command.fileCount != 2 || !sameFile(files.at(0), files.at(1)))
        return QString();
    return QStringLiteral("%1 and %2 are the same file: the output would replace its input; nothing written")
        .arg(files.at(0), files.at(1));
}

} // namespace

// The version text is fixed when the tool is built, from AIS_BUNDLE_VERSION.
QString bundleToolVersionLine()
{
    return QStringLiteral("ais-bundle ") + QLatin1String(AIS_BUNDLE_VERSION);
}

// Parse errors come first, then --help and --version, before any command check, so those two work
// with any command or none.
int runBundleTool(const QStringList &arguments, QIODevice &out, QIODevice &err)
{
    Streams io { out, err };
    CommandLine line;
    QCommandLineParser &parser = line.parser;
    if (!parser.parse(arguments))
        return misused(io, parser.errorText(), parser.positionalArguments().value(0));
    if (parser.isSet(QStringLiteral("help"))) {
        say(out, helpText(parser));
        return ExitOk;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        say(out, bundleToolVersionLine() + QLatin1Char('\n'));
        return ExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return misused(io, QStringLiteral("no command given"));
    const Command *command = commandNamed(positional.first());
    if (!command)
        return misused(io, QStringLiteral("unknown command \"%1\"").arg(positional.first()));
    // The count of files is the positional arguments after the command name.
    const QString misuse = misuseOf(*command, parser, positional.size() - 1);
    if (!misuse.isEmpty())
        return misused(io, misuse, positional.first());
    const QStringList files = positional.mid(1);
    const QString overInput = outputOverInput(*command, files);
    // helpText counts an output that is its own input as a usage error, so this returns ExitUsage.
    if (!overInput.isEmpty())
        return complain(io, overInput, ExitUsage);
    // The parser lives in line until this returns, so the reference held by Call stays valid for
    // the whole command.
    return command->run({ parser, files }, io);
}
