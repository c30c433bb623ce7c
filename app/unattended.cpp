#include "unattended.h"

#include "runlog.h"
#include "runresult.h"

#include "wizard/updateroad.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// A page shown inside a step is acted on once the step is over; until then it
// is looked at again this often.
constexpr int kStepOverCheckMs = 20;

#ifdef SIGPIPE
constexpr int kBrokenPipe = SIGPIPE;
#else
constexpr int kBrokenPipe = 13; // its number where it exists
#endif

QString versionOrUnknown(const std::string &version)
{
    return version.empty() ? QStringLiteral("unknown") : QString::fromStdString(version);
}

QString updatedWords(bool updated)
{
    return updated ? QStringLiteral("updated") : QStringLiteral("not updated");
}

// "none" when there was nothing to write, or the run never came to it.
QString modemConfigWord(const UpdateOutcome &outcome)
{
    if (outcome.modemConfigValidated)
        return QStringLiteral("verified");
    return outcome.noModemConfig || !outcome.modemConfigReached ? QStringLiteral("none") : QStringLiteral("failed");
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

QString wirelessConfigWords(const UpdateOutcome &outcome)
{
    if (outcome.wirelessConfigUpdated)
        return QStringLiteral("written");
    return outcome.noWirelessConfig ? QStringLiteral("none") : QStringLiteral("not written");
}

} // namespace

UnattendedRun::UnattendedRun(RunLog &log, Format format, LineSink sink)
    : log(log)
    , format(format)
    , sink(std::move(sink))
{
    // Lines the log held before this run was made come first.
    for (const QString &line : log.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int at = line.indexOf(QStringLiteral(" : "));
        logLine(line.left(at), line.mid(at + 3));
    }
    connect(&log, &RunLog::written, this, &UnattendedRun::logLine);
}

void UnattendedRun::drive(UpdateRoad &drivenRoad)
{
    road = &drivenRoad;
    if (!page.nextText.isEmpty())
        armCheck(0);
}

void UnattendedRun::logLine(const QString &time, const QString &message)
{
    emitLine({ { QStringLiteral("type"), QStringLiteral("log") },
               { QStringLiteral("time"), time },
               { QStringLiteral("message"), message } },
             QStringLiteral("log: ") + time + QStringLiteral(" : ") + message);
}

void UnattendedRun::showPage(const Page &shown)
{
    page = shown;
    ++pagesShown;
    if (!page.nextText.isEmpty())
        armCheck(0);
}

// Every 10 % of the transfer under way, each step it passed between two looks
// included; a transfer that starts again (a retry, the next file) starts from
// nothing. A small file can be sent whole between two looks, so the next
// transfer is told by its name as well as by its progress falling back.
void UnattendedRun::showProgress(int shownPercent)
{
    const int percent = qAbs(shownPercent);
    const QString transfer = transferName() + QLatin1Char(' ') + configFileOfTransfer();
    if (percent < lastPercent || transfer != lastTransfer)
        progressStep = 0;
    lastPercent = percent;
    lastTransfer = transfer;
    while (!ended && progressStep < percent / 10) {
        ++progressStep;
        reportProgress(progressStep * 10);
    }
}

void UnattendedRun::reportProgress(int percent)
{
    const QString transfer = transferName();
    const QString file = configFileOfTransfer();
    QJsonObject json { { QStringLiteral("type"), QStringLiteral("progress") },
                       { QStringLiteral("transfer"), transfer },
                       { QStringLiteral("percent"), percent } };
    QString text = QStringLiteral("progress: ") + transfer;
    if (!file.isEmpty()) {
        json.insert(QStringLiteral("file"), file);
        text += QLatin1Char(' ') + file;
    }
    emitLine(json, text + QStringLiteral(" %1%").arg(percent));
}

QString UnattendedRun::configFileOfTransfer() const
{
    return road ? road->transferUnderWay().configFile : QString();
}

QString UnattendedRun::transferName() const
{
    switch (road ? road->transferUnderWay().kind : TransferUnderWay::Kind::ModemImage) {
    case TransferUnderWay::Kind::WirelessImage:
        return QStringLiteral("wireless-image");
    case TransferUnderWay::Kind::ConfigurationFile:
        return QStringLiteral("configuration-file");
    case TransferUnderWay::Kind::ModemImage:
        break;
    }
    return QStringLiteral("modem-image");
}

void UnattendedRun::armCheck(int delayMs)
{
    if (checkArmed || ended || !road)
        return;
    checkArmed = true;
    QTimer::singleShot(delayMs, this, &UnattendedRun::checkPage);
}

// Acts on the page the road came to rest on, once the step that showed it is
// over (a press inside a step is refused).
void UnattendedRun::checkPage()
{
    checkArmed = false;
    if (ended || page.nextText.isEmpty())
        return;
    if (road->stepping()) {
        armCheck(kStepOverCheckMs);
        return;
    }
    if (page.result)
        finish(*page.result, 0);
    else
        pressNext();
}

// A state that only moves the wizard on keeps the page it came from, and a
// person presses Next on it again; a state that waits for its timer keeps
// its state.
void UnattendedRun::pressNext()
{
    const int pagesBefore = pagesShown;
    const WizardState before = road->snapshot().state;
    road->stepWizard();
    if (pagesShown == pagesBefore && road->snapshot().state != before)
        armCheck(0);
}

// Standard output is the lines a script reads: a message the sender has for
// a person goes into the log, and so into those lines.
void UnattendedRun::userMessage(const std::string &message)
{
    log.write(message.c_str());
}

// The road ended the program by itself (a timer to its end): nobody chose that.
void UnattendedRun::endRun(int)
{
    stop(0);
}

void UnattendedRun::stop(int signal)
{
    if (!ended)
        finish(RunResult::Stopped, signal);
}

void UnattendedRun::finish(RunResult result, int signal)
{
    ended = true;
    endResult = result;
    endStatus = exitStatusOf(result, signal);
    const UpdateOutcome outcome = road ? road->runOutcome() : UpdateOutcome();
    const QString word = resultWord(result);
    const QString modemConfig = modemConfigWord(outcome);
    const QString modemVersion = versionOrUnknown(outcome.modemVersion);
    const QString wirelessVersion = versionOrUnknown(outcome.wirelessVersion);
    const QJsonObject json {
        { QStringLiteral("type"), QStringLiteral("result") },
        { QStringLiteral("result"), word },
        { QStringLiteral("status"), endStatus },
        { QStringLiteral("modem"),
          QJsonObject { { QStringLiteral("version"), modemVersion },
                        { QStringLiteral("updated"), outcome.modemUpdated } } },
        { QStringLiteral("wireless"),
          QJsonObject { { QStringLiteral("version"), wirelessVersion },
                        { QStringLiteral("updated"), outcome.wirelessAppUpdated } } },
        { QStringLiteral("modemConfig"), modemConfig },
        { QStringLiteral("wirelessConfig"), wirelessConfigWords(outcome) },
    };
    const QString text = QStringLiteral("result: %1 modem %2 %3 wireless %4 %5 modem-config %6 wireless-config %7 "
                                        "status %8")
                             .arg(word, modemVersion, updatedWords(outcome.modemUpdated), wirelessVersion,
                                  updatedWords(outcome.wirelessAppUpdated), modemConfig, wirelessConfigWords(outcome))
                             .arg(endStatus);
    emitLine(json, text);
    emit finished(endStatus);
}

void UnattendedRun::emitLine(const QJsonObject &json, const QString &text)
{
    if (outputGone)
        return;
    const QByteArray line = format == Format::Json ? QJsonDocument(json).toJson(QJsonDocument::Compact)
                                                   : withControlsEscaped(text).toUtf8();
    if (sink(line))
        return;
    outputGone = true;
    emit outputLost();
}

int runUnattended(UnattendedRun &run, const std::function<int()> &stopSignal)
{
    QObject::connect(&run, &UnattendedRun::finished, qApp, &QCoreApplication::quit);
    // Standard output that can no longer be written stops the run as SIGPIPE
    // once ended the program, on a signal's road: once the step under way is
    // over, the road is ended as by SIGTERM.
    QObject::connect(&run, &UnattendedRun::outputLost, &run,
                     [&run] { QTimer::singleShot(0, &run, [&run] { run.stop(kBrokenPipe); }); });
    // The lines of the road's making went out before anybody listened.
    if (run.hasLostOutput())
        run.stop(kBrokenPipe);
    if (!run.hasEnded())
        QCoreApplication::exec();
    run.stop(stopSignal());
    return run.exitStatus();
}

bool writeToStandardOutput(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

QString withControlsEscaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!isControl(code))
            escaped += c;
        else if (code < 0x100)
            escaped += QStringLiteral("\\x%1").arg(unsigned(code), 2, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\u%1").arg(unsigned(code), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}
