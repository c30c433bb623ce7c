#pragma once

// Several QtTest classes in one test program: each class's file ends with
// AIS_TEST_CLASS(TheClass) instead of QTEST_MAIN, and the program's one main()
// (testprogram.cpp, added by ais_add_test_program) runs every class in turn,
// as QTest::qExec runs one. One program compiles and links once for all its
// classes, which is most of what a test build costs.
//
// Arguments are QtTest's own, for every class; "-class NAME" (repeatable) runs
// only the classes named, so that "-class TestRoad everythingIsUpdated" runs
// one function of one class.

#include <QtGlobal>

#include <functional>

namespace testprogram {

// Runs the class's test functions with these arguments; QTest::qExec's result.
using ClassRun = std::function<int(int argc, char **argv)>;

// Registers a class at the program's start; the classes run in the order the
// linker put their files, which is the order CMake lists them.
bool add(const char *className, ClassRun run);

} // namespace testprogram

#define AIS_TEST_CLASS(TestClass)                                                                                      \
    namespace {                                                                                                        \
    const bool registered##TestClass = testprogram::add(#TestClass, [](int argc, char **argv) {                        \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    });                                                                                                                \
    }
