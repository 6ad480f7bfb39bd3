#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QtTest/QtTest>

namespace ZmTest {

// Gives this process a fresh HOME and XDG folders of its own (removed at exit)
// and switches QStandardPaths to test mode. Call before the application object.
void isolateEnvironment();

// The folder isolateEnvironment() made.
QString sandboxPath();

} // namespace ZmTest

// Like QTEST_MAIN, with the per-test environment.
#define ZM_TEST_MAIN(TestObject)                                   \
    int main(int argc, char *argv[])                               \
    {                                                              \
        ZmTest::isolateEnvironment();                              \
        QApplication app(argc, argv);                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                   \
        QTEST_DISABLE_KEYPAD_NAVIGATION                            \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }

#define ZM_TEST_GUILESS_MAIN(TestObject)                           \
    int main(int argc, char *argv[])                               \
    {                                                              \
        ZmTest::isolateEnvironment();                              \
        QCoreApplication app(argc, argv);                          \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }
