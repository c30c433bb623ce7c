#pragma once

// The benchmarks' drivers of the road, one program (road-driver) with a
// command each; words are the command line after the program's name, the
// command's name first.

#include <QStringList>

int soakDriver(const QStringList &words); // soak_driver.cpp
int wastedDriver(const QStringList &words); // wasted_driver.cpp
int memoryDriver(const QStringList &words); // memory_driver.cpp
