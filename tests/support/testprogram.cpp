// The one main() of a program of several QtTest classes (testprogram.h): the
// application object QTEST_MAIN would make (a window's with AIS_TEST_WINDOW),
// then every registered class, or those named by -class.

#include "tests/support/testprogram.h"

#ifdef AIS_TEST_WINDOW
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QByteArray>
#include <QtTest>

#include <vector>

namespace testprogram {
namespace {

struct Registered
{
    const char *name;
    ClassRun run;
};

std::vector<Registered> &classes()
{
    static std::vector<Registered> all;
    return all;
}

} // namespace

bool add(const char *className, ClassRun run)
{
    classes().push_back({ className, std::move(run) });
    return true;
}

} // namespace testprogram

int main(int argc, char **argv)
{
#ifdef AIS_TEST_WINDOW
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
#else
    QCoreApplication app(argc, argv);
#endif
    QList<QByteArray> chosen;
    std::vector<char *> passed { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-class") == 0 && i + 1 < argc)
            chosen << argv[++i];
        else
            passed.push_back(argv[i]);
    }
    int failed = 0;
    bool ran = false;
    for (const auto &registered : testprogram::classes()) {
        if (!chosen.isEmpty() && !chosen.contains(registered.name))
            continue;
        ran = true;
        failed += registered.run(int(passed.size()), passed.data());
    }
    if (!ran) {
        qWarning("No test class of this program is named %s", chosen.join(", ").constData());
        return 1;
    }
    return failed;
}
