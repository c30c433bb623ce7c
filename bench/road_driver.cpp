// road-driver soak|wasted|memory ...: the road driven as a person drives it,
// for the benchmarks that measure whole roads (soak.sh, wasted.sh, memory.sh).
// No window: the road is shown to a recording view, as in its tests.

#include "roaddrivers.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList words = application.arguments().mid(1);
    const QString command = words.value(0);
    if (command == QStringLiteral("soak"))
        return soakDriver(words);
    if (command == QStringLiteral("wasted"))
        return wastedDriver(words);
    if (command == QStringLiteral("memory"))
        return memoryDriver(words);
    std::fprintf(stderr, "usage: road-driver soak|wasted|memory ...\n");
    return 2;
}
