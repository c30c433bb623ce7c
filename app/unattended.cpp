#include "unattended.h"

#include "marvane.h"
#include "programend.h"
#include "xmodem.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

// A page shown inside a step is acted on once the step is over; until then it
// is looked at again this often.
constexpr int kStepOverCheckMs = 20;

TransferEnding transferEnding(const cXmodem1KSend *sender)
{
    if (!sender)
        return TransferEnding::None;
    switch (sender->status.load()) {
    case cXmodem1KSend::Complete:
        return TransferEnding::Complete;
    case cXmodem1KSend::Timeout:
        return TransferEnding::Timeout;
    case cXmodem1KSend::PortError:
        return TransferEnding::PortError;
    case cXmodem1KSend::FileError:
        return TransferEnding::FileError;
    default:
        return TransferEnding::None;
    }
}

QString versionOrUnknown(const std::string &version)
{
    return version.empty() ? QStringLiteral("unknown") : QString::fromStdString(version);
}

QString updatedWords(bool updated)
{
    return updated ? QStringLiteral("updated") : QStringLiteral("not updated");
}

// "none" when there was nothing to write, or the run never came to it.
QString modemConfigWord(const UpdateOutcome &outcome, bool reached)
{
    if (outcome.modemConfigValidated)
        return QStringLiteral("verified");
    return outcome.noModemConfig || !reached ? QStringLiteral("none") : QStringLiteral("failed");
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

UnattendedRun::UnattendedRun(Marvane &dialog, Format format, LineSink sink)
    : dialog(dialog)
    , format(format)
    , sink(std::move(sink))
{
    dialog.personAtWindow = false;
    // The lines the dialog wrote while it was made come first.
    for (const QString &line : dialog.operatorLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int at = line.indexOf(QStringLiteral(" : "));
        logLine(line.left(at), line.mid(at + 3));
    }
    connect(&dialog, &Marvane::logged, this, &UnattendedRun::logLine);
    connect(&dialog, &Marvane::pageShown, this, &UnattendedRun::notePage);
    connect(&dialog, &Marvane::progressShown, this, &UnattendedRun::noteProgress);
    connect(&dialog, &Marvane::stateStarted, this, &UnattendedRun::noteState);
    // The welcome page was shown before this run could see it.
    Page welcome;
    welcome.nextText = dialog.ui.NextStepButton->text();
    notePage(welcome);
}

void UnattendedRun::logLine(const QString &time, const QString &message)
{
    emitLine({ { QStringLiteral("type"), QStringLiteral("log") },
               { QStringLiteral("time"), time },
               { QStringLiteral("message"), message } },
             QStringLiteral("log: ") + time + QStringLiteral(" : ") + message);
}

void UnattendedRun::notePage(const Page &shown)
{
    page = shown;
    ++pagesShown;
    if (!page.nextText.isEmpty())
        armCheck(0);
}

void UnattendedRun::noteState(WizardState state)
{
    lastRun = state;
    if (state == StateModemConfigSearch)
        modemConfigReached = true;
}

// Every 10 % of the transfer under way, each step it passed between two looks
// included; a transfer that starts again (a retry, the next file) starts from
// nothing. A small file can be sent whole between two looks, so the next
// transfer is told by its name as well as by its progress falling back.
void UnattendedRun::noteProgress(int shownPercent)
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
    return lastRun == StateWirelessConfigResult ? dialog.wireless.configFile : QString();
}

QString UnattendedRun::transferName() const
{
    switch (lastRun) {
    case StateWirelessAppResult:
        return QStringLiteral("wireless-image");
    case StateWirelessConfigResult:
        return QStringLiteral("configuration-file");
    default:
        return QStringLiteral("modem-image");
    }
}

void UnattendedRun::armCheck(int delayMs)
{
    if (checkArmed || ended)
        return;
    checkArmed = true;
    QTimer::singleShot(delayMs, this, &UnattendedRun::checkPage);
}

// Acts on the page the wizard came to rest on, once the step that showed it is
// over (a button press inside a step is refused).
void UnattendedRun::checkPage()
{
    checkArmed = false;
    if (ended || page.nextText.isEmpty())
        return;
    if (dialog.engine.stepping) {
        armCheck(kStepOverCheckMs);
        return;
    }
    const RoadEnd end = roadEnd();
    if (endsTheRoad(end))
        finish(runResultOf(end), 0);
    else
        pressNext();
}

// A state that only moves the wizard on keeps the page it came from, and a
// person presses Next on it again; a state that waits for its timer keeps
// its state.
void UnattendedRun::pressNext()
{
    const int pagesBefore = pagesShown;
    const WizardState before = dialog.state;
    dialog.stepWizard();
    if (pagesShown == pagesBefore && dialog.state != before)
        armCheck(0);
}

RoadEnd UnattendedRun::roadEnd() const
{
    RoadEnd end;
    end.lastRun = lastRun;
    end.next = dialog.state;
    end.retryOffered = !page.retryText.isEmpty();
    end.transfer = transferEnding(dialog.transceiver.sender());
    end.devicePortRefused
        = !dialog.detection.portsMet.opened && !dialog.detection.portsMet.refusedPort.isEmpty();
    end.outcome = dialog.outcome;
    return end;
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
    const UpdateOutcome &outcome = dialog.outcome;
    const QString word = resultWord(result);
    const QString modemConfig = modemConfigWord(outcome, modemConfigReached);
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

int runUnattended(Marvane &dialog, StopSignals &stopSignals, UnattendedRun &run)
{
    stopSignals.closes(dialog);
    QObject::connect(&dialog, &QDialog::finished, qApp, &QCoreApplication::quit);
    QObject::connect(&run, &UnattendedRun::finished, qApp, &QCoreApplication::quit);
    QObject::connect(&run, &UnattendedRun::outputLost, &stopSignals, &StopSignals::stopForLostOutput);
    // The lines of the dialog's making went out before anybody listened.
    if (run.hasLostOutput())
        stopSignals.stopForLostOutput();
    dialog.show();
    QApplication::exec();
    // A stop signal, or a person who closed the window.
    run.stop(stopSignals.received());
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
